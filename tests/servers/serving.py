"""What every loopback test server does once bound: end itself, tell its port, serve."""
import os
import threading


def publish_and_serve(server, port_file, lifetime):
    """Exits the process after `lifetime` seconds whatever it is doing, so no server outlives its
    test; writes the bound port to `port_file` whole (a reader never sees half of it); serves."""
    threading.Timer(lifetime, lambda: os._exit(0)).start()
    if port_file:
        tmp = port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(server.server_address[1]))
        os.replace(tmp, port_file)
    server.serve_forever()
