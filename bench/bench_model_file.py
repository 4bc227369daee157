"""The speech library's model file format, as the benchmark model makers write it."""
import struct

import numpy as np


def write_tensor(out, name, data):
    """F16 data stays F16, integers keep their four bytes, anything else is F32."""
    if data.dtype == np.float16:
        ttype = 1
    elif data.dtype == np.int32:
        ttype = 0  # the loader reads the four bytes as they are
    else:
        ttype, data = 0, data.astype(np.float32)
    raw = name.encode()
    out.write(struct.pack("iii", data.ndim, len(raw), ttype))
    for dim in reversed(data.shape):  # innermost dimension first
        out.write(struct.pack("i", dim))
    out.write(raw)
    np.ascontiguousarray(data).tofile(out)
