#!/usr/bin/python3
"""A gateway whose timing misleads a master, for the tests of what the master does after a timeout
or a close. It serves one sensor (any address) whose registers 0-4 read pH, raw, 25.00 degrees,
0 and coefficient 1.00.

Usage: timing_gateway.py MODE   (prints "ready PORT" once listening on 127.0.0.1)
  slow-first   Modbus TCP; the first reply goes a byte every 60 ms (longer than a 500 ms
               timeout), every later one at once; a closed connection's reply is dropped
  late-first   RTU over TCP; the first reply comes 700 ms late with pH 1.11, the sensor reads
               7.42 from then on; a closed connection's queued requests are dropped
  close-after  Modbus TCP, one client: the connection is closed after each reply, and for the
               next 150 ms (while the slot is freed) a new connection is closed at once
"""
import socket
import sys
import time

PH_NOW = 742
PH_FIRST = 111


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def registers_pdu(pdu, ph):
    """The PDU of the answer to a read of holding registers."""
    start = int.from_bytes(pdu[1:3], "big")
    count = int.from_bytes(pdu[3:5], "big")
    values = [ph, ph, 2500, 0, 100]
    if pdu[0] != 3 or start + count > len(values) or count < 1:
        return bytes([pdu[0] | 0x80, 2])
    body = b"".join(v.to_bytes(2, "big") for v in values[start:start + count])
    return bytes([3, 2 * count]) + body


def mbap_reply(request, ph):
    pdu = registers_pdu(request[7:], ph)
    return request[0:2] + b"\x00\x00" + (len(pdu) + 1).to_bytes(2, "big") + request[6:7] + pdu


def rtu_reply(request, ph):
    frame = request[0:1] + registers_pdu(request[1:6], ph)
    return frame + crc16(frame)


def serve(mode, client, state):
    """Answers the requests on one connection until either side closes it."""
    while True:
        request = client.recv(260)
        if not request:
            return
        state["requests"] += 1
        first = state["requests"] == 1
        if mode == "slow-first":
            reply = mbap_reply(request, PH_NOW)
            if first:
                for k in range(len(reply)):
                    client.sendall(reply[k:k + 1])
                    time.sleep(0.06)
            else:
                client.sendall(reply)
        elif mode == "late-first":
            if first:
                time.sleep(0.7)
                client.sendall(rtu_reply(request, PH_FIRST))
            else:
                client.sendall(rtu_reply(request, PH_NOW))
        else:
            client.sendall(mbap_reply(request, PH_NOW))
            state["busy_until"] = time.monotonic() + 0.15
            return


def main():
    mode = sys.argv[1]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print("ready", server.getsockname()[1], flush=True)
    state = {"requests": 0, "busy_until": 0.0}
    while True:
        client, _ = server.accept()
        with client:
            if time.monotonic() < state["busy_until"]:
                continue  # the slot is not free yet: closed at once
            try:
                serve(mode, client, state)
            except OSError:
                pass  # the client closed the connection: its replies are dropped


if __name__ == "__main__":
    main()
