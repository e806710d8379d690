#pragma once
// libmosquitto's session for the config's [mqtt] broker, with its last will on
// <prefix>/status.
#include "config/MonitorConfig.h"
#include "service/BrokerSession.h"

#include <QByteArray>

namespace service {

SessionFactory mosquittoSessionFor(const config::MqttConfig &config, QByteArray password);

} // namespace service
