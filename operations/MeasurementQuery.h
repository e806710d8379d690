#pragma once
// The measurement query: the "单次" click and every polling tick read up to seven registers
// from the fields txtStationID, txtFunID, txtStartID and txtDataLength.
#include "modbus/RequestFrame.h"
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

struct ModbusFields {
    QString station;  // txtStationID
    QString function; // txtFunID
    QString start;    // txtStartID
    QString length;   // txtDataLength
};

// The message of the first check that fails, in the order the window has always checked them;
// nullopt when the query may be sent.
std::optional<QString> queryValidationMessage(const ModbusFields &f);

// Bytes 0-5 of the request (6-7 stay zero). A field whose value does not fit a byte sends 0.
RequestFrame queryBody(const ModbusFields &f);

// What a sound reply puts into the four value boxes: the text for each box that gets one, and
// which boxes turn black (by reply row, not by the box the value lands in).
struct QueryDisplay {
    std::array<std::optional<QString>, 4> values;
    std::array<bool, 4> blackText{};
};

// startTextNow is txtStartID as it reads when the reply arrives, not when it was sent.
QueryDisplay decodeQuery(const std::vector<std::uint8_t> &reply, const QString &startTextNow);

// Fixed-point texts of a register value: hundredths ("#0.00") and thousandths ("#0.000").
QString hundredthsText(int raw);
QString thousandthsText(int raw);
