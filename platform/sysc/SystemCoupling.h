#pragma once
// Our own stand-in for the System Coupling participant library, which is not available on
// this platform. It offers the calls the program makes of a participant.
#include <cstdint>
#include <string>

namespace sysc {

class SystemCoupling {
public:
    SystemCoupling(std::string host, std::uint16_t port, std::string name, std::string displayName);
    ~SystemCoupling();

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    const std::string& name() const { return name_; }
    const std::string& displayName() const { return displayName_; }

    void disconnect();
    bool isConnected() const { return connected_; }

private:
    std::string host_;
    std::uint16_t port_;
    std::string name_;
    std::string displayName_;
    bool connected_ = true;
};

} // namespace sysc
