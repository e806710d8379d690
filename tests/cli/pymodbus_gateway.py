#!/usr/bin/python3
"""An independent Modbus TCP server for the gateway tests, made with pymodbus.

Usage: pymodbus_gateway.py tcp|rtu-over-tcp PORT
Serves on 127.0.0.1:PORT as a Modbus TCP server (MBAP) or with the RTU framer over TCP, as a
transparent gateway. Stations 17 and 19 hold registers 0-4, each with its own values; station 18
only 0-3, so reading 0-4 there gets exception 2. Prints "ready" just before serving.
Run with Debian's /usr/bin/python3, which sees python3-pymodbus.
"""
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartTcpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer

# pH 6.86, raw -120, temperature -3.50 degrees, reserved, coefficient 0.98
REGISTERS = [686, 65536 - 120, 65536 - 350, 0, 98]
# pH 9.18, raw 973, temperature 41.25 degrees, reserved, coefficient 1.06
REGISTERS_19 = [918, 973, 4125, 0, 106]


def main():
    mode, port = sys.argv[1], int(sys.argv[2])

    def block(values):
        return ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values), zero_mode=True)

    context = ModbusServerContext(slaves={17: block(REGISTERS), 18: block(REGISTERS[:4]),
                                          19: block(REGISTERS_19)},
                                  single=False)
    framer = ModbusSocketFramer if mode == "tcp" else ModbusRtuFramer
    print("ready", flush=True)
    StartTcpServer(context=context, address=("127.0.0.1", port), framer=framer,
                   ignore_missing_slaves=True)


if __name__ == "__main__":
    main()
