"""Records real agents' answers as fuzz seeds.

Listens on 127.0.0.1:LISTEN, relays every datagram to 127.0.0.1:AGENT and back, and writes each
answer to OUTDIR under the SHA-1 of its bytes. Point railwarden-snmp at LISTEN to seed the
corpus; it stops after SECONDS.

usage: /usr/bin/python3 capture_corpus.py LISTEN AGENT OUTDIR SECONDS
"""
import hashlib
import os
import select
import socket
import sys
import time


def main():
    listen, agent, outdir, seconds = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    front.bind(("127.0.0.1", listen))
    back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    back.connect(("127.0.0.1", agent))
    client = None
    end = time.time() + seconds
    while time.time() < end:
        ready, _, _ = select.select([front, back], [], [], 0.1)
        for s in ready:
            if s is front:
                data, client = front.recvfrom(65535)
                back.send(data)
            else:
                data = back.recv(65535)
                with open(os.path.join(outdir, hashlib.sha1(data).hexdigest()), "wb") as f:
                    f.write(data)
                if client:
                    front.sendto(data, client)


if __name__ == "__main__":
    main()
