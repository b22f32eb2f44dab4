"""A Prometheus remote-write request made by hand, for pushing samples the forwarder would never
send (three days old, or under another train's labels) straight at the ground: the WriteRequest
protocol buffer (prometheus/prompb: TimeSeries of Labels and Samples) in snappy's block format.
Small enough to need neither protobuf nor snappy modules; the snappy block holds literals only,
which every decoder takes."""
import base64
import ssl
import struct
import urllib.error
import urllib.request


def _varint(n):
    out = bytearray()
    while True:
        byte, n = n & 0x7F, n >> 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def _field(number, payload):
    """A length-delimited field (wire type 2)."""
    return _varint(number << 3 | 2) + _varint(len(payload)) + payload


def _label(name, value):
    return _field(1, name.encode()) + _field(2, value.encode())


def _sample(value, timestamp_ms):
    # value: field 1, fixed64 double; timestamp: field 2, varint int64 (never negative here).
    return b"\x09" + struct.pack("<d", value) + b"\x10" + _varint(timestamp_ms)


def write_request(series):
    """series: [(labels {name: value} including __name__, [(timestamp_ms, value)])]."""
    body = b""
    for labels, samples in series:
        ts = b"".join(_field(1, _label(k, v)) for k, v in sorted(labels.items()))
        ts += b"".join(_field(2, _sample(v, t)) for t, v in samples)
        body += _field(1, ts)
    return body


def snappy_block(data):
    """Snappy block format: the uncompressed length, then literals of at most 60 bytes' worth of
    length tag each (a one-byte length up to 256 bytes per literal, tag 60)."""
    out = bytearray(_varint(len(data)))
    for at in range(0, len(data), 256):
        chunk = data[at:at + 256]
        out += bytes([60 << 2, len(chunk) - 1]) + chunk
    return bytes(out)


def push(url, series, user=None, password=None, cafile=None, timeout=30):
    """Sends one remote-write request; gives the HTTP status (an error status too, not raised)."""
    request = urllib.request.Request(url, data=snappy_block(write_request(series)), method="POST", headers={
        "Content-Encoding": "snappy", "Content-Type": "application/x-protobuf",
        "X-Prometheus-Remote-Write-Version": "0.1.0"})
    if user is not None:
        token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        request.add_header("Authorization", "Basic " + token)
    context = ssl.create_default_context(cafile=cafile) if cafile else None
    try:
        with urllib.request.urlopen(request, timeout=timeout, context=context) as answer:
            return answer.status
    except urllib.error.HTTPError as e:
        return e.code
