/*
 * Implements TransactionView by appending each call's arguments to the public heard record, so a
 * test can check the lamps, texts and decoded replies the cycle produced, and in what order,
 * without any widget.
 */
#pragma once
// A stand-in for the window as the transaction cycle sees it: it records every call, in order.
#include "operations/TransactionCycle.h"

#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

class RecordingView : public TransactionView {
public:
    // Each vector keeps its own calls in arrival order, but nothing records the order between
    // different kinds of call; port-closed messages are only counted.
    struct Heard {
        int portClosedMessages = 0;
        std::vector<Lamp> lamps;
        std::vector<QString> commandTexts;
        std::vector<QString> replyTexts;
        std::vector<QString> eventCountTexts;
        std::vector<std::pair<RequestKind, std::vector<std::uint8_t>>> decoded;
    };
    Heard heard;

    void showPortClosedMessage() override { ++heard.portClosedMessages; }
    void bringLampToFront(Lamp lamp) override { heard.lamps.push_back(lamp); }
    void setCommandText(const QString &text) override { heard.commandTexts.push_back(text); }
    void setReplyText(const QString &text) override { heard.replyTexts.push_back(text); }
    void setEventCountText(const QString &text) override { heard.eventCountTexts.push_back(text); }
    // The pair holds its own copy of the reply bytes, so the recorded reply is unaffected by what
    // the cycle later does with its buffer.
    void decodeReply(RequestKind kind, const std::vector<std::uint8_t> &reply) override {
        heard.decoded.emplace_back(kind, reply);
    }
};
