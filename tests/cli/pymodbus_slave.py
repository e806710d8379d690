#!/usr/bin/python3
"""An independent Modbus RTU slave for the command-line tests, made with pymodbus.

Two pseudo-terminals joined back to back (as socat would): the program under test opens the
one linked at LINK, pymodbus serves on the other. Stations 17 and 19 hold registers 0-4, each
with its own values; station 18 only 0-3, so reading 0-4 there gets exception 2. Prints "ready"
once serving.
Run with Debian's /usr/bin/python3, which sees python3-pymodbus.
"""
import os
import select
import sys
import threading
import tty

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer

# pH 6.86, raw -120, temperature -3.50 degrees, reserved, coefficient 0.98
REGISTERS = [686, 65536 - 120, 65536 - 350, 0, 98]
# pH 9.18, raw 973, temperature 41.25 degrees, reserved, coefficient 1.06
REGISTERS_19 = [918, 973, 4125, 0, 106]


def bridge(a, b):
    while True:
        ready, _, _ = select.select([a, b], [], [])
        for src in ready:
            dst = b if src == a else a
            try:
                data = os.read(src, 4096)
            except OSError:
                continue
            os.write(dst, data)


def main():
    link = sys.argv[1]
    tool_master, tool_slave = os.openpty()
    slave_master, slave_slave = os.openpty()
    for fd in (tool_slave, slave_slave):
        tty.setraw(fd)  # no echo before anyone has set the line up
    if os.path.islink(link):
        os.unlink(link)
    os.symlink(os.ttyname(tool_slave), link)
    threading.Thread(target=bridge, args=(tool_master, slave_master), daemon=True).start()

    def block(values):
        return ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values), zero_mode=True)

    context = ModbusServerContext(slaves={17: block(REGISTERS), 18: block(REGISTERS[:4]),
                                          19: block(REGISTERS_19)},
                                  single=False)
    print("ready", flush=True)
    StartSerialServer(context=context, framer=ModbusRtuFramer, port=os.ttyname(slave_slave),
                      baudrate=9600, ignore_missing_slaves=True)


if __name__ == "__main__":
    main()
