// placeholder
#include <gtest/gtest.h>
TEST(SurfaceInput, Placeholder) {}
