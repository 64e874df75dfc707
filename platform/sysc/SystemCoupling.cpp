#include "platform/sysc/SystemCoupling.h"

#include <utility>

namespace sysc {

SystemCoupling::SystemCoupling(std::string host, std::uint16_t port, std::string name,
                               std::string displayName)
    : host_(std::move(host)), port_(port), name_(std::move(name)),
      displayName_(std::move(displayName)) {}

SystemCoupling::~SystemCoupling() = default;

void SystemCoupling::disconnect() { connected_ = false; }

} // namespace sysc
