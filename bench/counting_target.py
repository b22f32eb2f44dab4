"""A scrape target for the forwarding benches: SERIES gauges labelled as railwarden labels its
device gauges, and `bench_scrape_sequence`, which counts the scrapes it answered. A forwarder is its
only scraper, so the sequence numbers that reach the ground say exactly which scrapes were lost.
The values move as a device's do (counters that grow by uneven steps, gauges that wander), so that
neither forwarder's compression is flattered by constant values."""
import http.server
import random
import threading


class CountingTarget:
    def __init__(self, series, rsu_type="ICNG", rsu_nr="4711", seed=1):
        self.sequence = 0
        self._lock = threading.Lock()
        self._random = random.Random(seed)
        labels = 'rsu_number="%s",string_value="",sub_train_type="%s",train_type="%s"' % (rsu_nr, rsu_type, rsu_type)
        # Switches of 20 scalars and a 48x8 table, as bench/compare_exporter.sh polls them.
        self._names, self._values, self._counter = [], [], []
        for i in range(series):
            device, value = divmod(i, 404)
            if value < 20:
                name = "switches_sw%d_scalar%d" % (device, value)
            else:
                row, column = divmod(value - 20, 8)
                name = "switches_sw%d_ifTable_%d_column%d" % (device, row + 1, column + 1)
            counter = value % 2 == 1
            self._names.append('%s{%s,value_type="%s"} ' % (name, labels, "uint" if counter else "int"))
            self._values.append(self._random.randrange(1 << 20))
            self._counter.append(counter)
        handler = self._handler()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.server.server_address[1]
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()

    def _text(self):
        with self._lock:
            self.sequence += 1
            r = self._random
            for i, counter in enumerate(self._counter):
                step = r.randrange(100000) if counter else r.randrange(-50, 51)
                self._values[i] = max(0, self._values[i] + step)
            lines = ["%s%d" % (n, v) for n, v in zip(self._names, self._values)]
            lines.append("bench_scrape_sequence %d" % self.sequence)
        return ("\n".join(lines) + "\n").encode()

    def _handler(self):
        target = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = target._text()
                self.send_response(200)
                self.send_header("Content-Type", "text/plain; version=0.0.4")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        return Handler

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
