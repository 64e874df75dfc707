#include <gtest/gtest.h>
TEST(AdaptPlaceholder, Builds) {}
