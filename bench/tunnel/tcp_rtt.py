#!/usr/bin/env python3
"""One TCP connection's round trip: a byte there and back, many times; prints the median in µs.
   tcp_rtt.py serve ADDRESS PORT   |   tcp_rtt.py ping ADDRESS PORT ROUNDS"""
import socket
import statistics
import sys
import time


def serve(address, port):
    with socket.create_server((address, port)) as s:
        conn, _ = s.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        while data := conn.recv(1):
            conn.sendall(data)


def ping(address, port, rounds):
    with socket.create_connection((address, port), timeout=10) as c:
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        times = []
        for _ in range(rounds):
            t = time.perf_counter_ns()
            c.sendall(b"x")
            if c.recv(1) != b"x":
                raise SystemExit("the echo broke off")
            times.append((time.perf_counter_ns() - t) / 1000)
        print(f"{statistics.median(times):.1f}")


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2], int(sys.argv[3]))
    else:
        ping(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
