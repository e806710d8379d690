#pragma once
// libmosquitto's session for the config's [mqtt] broker, with its last will on
// <prefix>/status.
#include "monitor/MonitorConfig.h"
#include "service/BrokerSession.h"

#include <QByteArray>

namespace service {

SessionFactory mosquittoSessionFor(const monitor::MqttConfig &config, QByteArray password);

} // namespace service
