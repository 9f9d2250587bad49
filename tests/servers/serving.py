"""What every loopback test server does once bound: end with its test, tell its port, serve."""
import os
import threading
import time


def _end_with_parent():
    # A test that ends, crashes or is killed by its runner takes its server with it; no fixed lifetime,
    # which a loaded machine could outlast in the middle of a test.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


def publish_and_serve(server, port_file):
    """Serves until the test that started it is gone; writes the bound port to `port_file` whole, so a
    reader never sees half of it."""
    threading.Thread(target=_end_with_parent, daemon=True).start()
    if port_file:
        tmp = port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(server.server_address[1]))
        os.replace(tmp, port_file)
    server.serve_forever()
