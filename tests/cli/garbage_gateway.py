#!/usr/bin/python3
"""A gateway that answers every request wrongly, for the tests of what the master refuses.

Usage: garbage_gateway.py MODE   (prints "ready PORT" once listening on 127.0.0.1)
  junk      answers with text, as a web server on the wrong port would
  length    answers with the request's transaction id and an MBAP length of 65535
  short     sends the first 5 bytes of a reply, then closes the connection
  close     closes the connection at each request without a byte
"""
import socket
import sys


def main():
    mode = sys.argv[1]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    print("ready", server.getsockname()[1], flush=True)
    while True:
        client, _ = server.accept()
        with client:
            while True:
                request = client.recv(260)
                if not request:
                    break
                if mode == "junk":
                    client.sendall(b"HTTP/1.1 400 Bad Request\r\n\r\n")
                elif mode == "length":
                    client.sendall(request[:2] + b"\x00\x00\xff\xff" + request[6:7] + b"\x03\x0a")
                elif mode == "short":
                    client.sendall(request[:2] + b"\x00\x00\x00")
                    break
                else:
                    break


if __name__ == "__main__":
    main()
