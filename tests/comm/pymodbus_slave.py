#!/usr/bin/python3
"""Serves register images as Modbus RTU slaves with pymodbus, an implementation we did not write.

usage: pymodbus_slave.py PORT IMAGE.json
IMAGE.json: {"ADDRESS": {"REGISTER": value, ...}, ...}; each slave has holding registers 0..4399,
zero where the image says nothing. Requests to other addresses are ignored. Runs until killed.
"""
import json
import logging
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartSerialServer
from pymodbus.transaction import ModbusRtuFramer

REGISTERS = 4400


def main():
    port, image_path = sys.argv[1], sys.argv[2]
    with open(image_path, encoding="utf-8") as f:
        image = json.load(f)
    slaves = {}
    for address, registers in image.items():
        values = [0] * REGISTERS
        for reg, value in registers.items():
            values[int(reg)] = int(value) & 0xFFFF
        block = ModbusSequentialDataBlock(0, values)
        # zero_mode: register n is element n (without it, register 0 answers with register 1).
        slaves[int(address)] = ModbusSlaveContext(hr=block, zero_mode=True)
    logging.basicConfig(level=logging.CRITICAL)
    context = ModbusServerContext(slaves=slaves, single=False)
    StartSerialServer(context=context, framer=ModbusRtuFramer, port=port, baudrate=115200,
                      ignore_missing_slaves=True)


if __name__ == "__main__":
    main()
