#pragma once
// The publishing's broker session as the service drives it: mqtt::Session, and the start and the
// clean end around it. Made by a factory in the publishing's thread and used only there, so
// that tests can hand the service a session they steer.
#include "mqtt/MqttSession.h"

#include <functional>
#include <memory>

namespace service {

class BrokerSession {
public:
    virtual ~BrokerSession() = default;
    virtual mqtt::Session &session() = 0;
    // Starts connecting, and reconnecting whenever the connection ends, until stop().
    virtual void start() = 0;
    // Disconnects cleanly and stops reconnecting; a connected session tells its listener.
    virtual void stop() = 0;
};

using SessionFactory = std::function<std::unique_ptr<BrokerSession>()>;

} // namespace service
