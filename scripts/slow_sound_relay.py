#!/usr/bin/env python3
"""slow_sound_relay.py LISTEN UPSTREAM DELAY_MS: a relay between sound clients and a PulseAudio server's Unix
socket that takes each new connection only after DELAY_MS, then passes every byte through unchanged. The
clients share no memory with the server (slow-sound.sh tells them not to), so no descriptor is ever handed
across. Started and stopped by slow-sound.sh."""
import socket
import sys
import threading
import time


def pump(src, dst):
    """Copies bytes from src to dst until either side closes."""
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(client, upstream, delay):
    time.sleep(delay)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        server.connect(upstream)
    except OSError:
        client.close()
        return
    a = threading.Thread(target=pump, args=(client, server), daemon=True)
    b = threading.Thread(target=pump, args=(server, client), daemon=True)
    a.start()
    b.start()
    a.join()
    b.join()
    client.close()
    server.close()


def main():
    listen, upstream, delay_ms = sys.argv[1], sys.argv[2], int(sys.argv[3])
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(listen)
    sock.listen(64)
    while True:
        client, _ = sock.accept()
        threading.Thread(target=serve, args=(client, upstream, delay_ms / 1000.0), daemon=True).start()


if __name__ == "__main__":
    main()
