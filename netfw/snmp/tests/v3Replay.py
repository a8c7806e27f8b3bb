#!/usr/bin/env python3
"""v3Replay.py LISTEN_ADDR LISTEN_PORT AGENT_ADDR AGENT_PORT TRIGGER OUT

A relay between a manager and the agent that keeps the last datagram the manager sent. Once the
file TRIGGER exists it sends that datagram to the agent once more and writes the agent's answer
to OUT in hex (empty when none came within two seconds), then ends."""
import os
import select
import socket
import sys
import time

listen_addr, listen_port, agent_addr, agent_port, trigger, out = sys.argv[1:7]
front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
front.bind((listen_addr, int(listen_port)))
back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
agent = (agent_addr, int(agent_port))
last, manager = None, None
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    if os.path.exists(trigger) and last is not None:
        back.sendto(last, agent)
        ready, _, _ = select.select([back], [], [], 2.0)
        answer = back.recv(4096) if ready else b""
        with open(out + ".tmp", "w") as f:
            f.write(answer.hex())
        os.rename(out + ".tmp", out)
        sys.exit(0)
    ready, _, _ = select.select([front, back], [], [], 0.05)
    for s in ready:
        data, peer = s.recvfrom(4096)
        if s is front:
            last, manager = data, peer
            back.sendto(data, agent)
        elif manager is not None:
            front.sendto(data, manager)
sys.exit(1)
