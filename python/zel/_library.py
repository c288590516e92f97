"""Loads libzel and declares the C interface's functions for ctypes.

The library is the one the environment variable ZEL_LIBRARY names (a path, or a name the
dynamic loader resolves); without it, "libzel.so.1", found as the dynamic loader finds any
library: LD_LIBRARY_PATH, the loader's cache (/etc/ld.so.cache) and the system's folders.

Every function is loaded with ctypes.CDLL, so each call releases the GIL for its whole length:
other Python threads run while one waits in zelgets, zelpeek or a 3270 zelputs.
"""
import ctypes
import os

SONAME = "libzel.so.1"

# zel3270's result for a model it refuses; it names no session.
REFUSED_MODEL = 66

# Reasons of a failed open besides a positive errno (zelquery(0, NULL)).
ELOOKUP = -1
ETLS = -2
ECERT = -3
ELOOKUPAGAIN = -4  # no answer from the resolver: the name may exist
ELU = -5  # the host refused the LU the host text named
ECLIENTCERT = -6  # the client certificate (ZEL_TLS_CERT, ZEL_TLS_KEY) cannot be used
ECLIENTREFUSED = -7  # the server refused the client certificate, or wanted one


class ZELQUERY(ctypes.Structure):
    _fields_ = [("address", ctypes.c_uint32), ("port", ctypes.c_uint32),
                ("socket", ctypes.c_uint32)]


class ZELCURSOR(ctypes.Structure):
    _fields_ = [("rows", ctypes.c_int32), ("columns", ctypes.c_int32),
                ("row", ctypes.c_int32), ("column", ctypes.c_int32)]


def _load():
    name = os.environ.get("ZEL_LIBRARY") or SONAME
    try:
        return ctypes.CDLL(name)
    except OSError as error:
        raise ImportError(
            "zel: cannot load the zel library %r (%s); install zel, or set ZEL_LIBRARY to the "
            "path of libzel.so (from the source tree: ZEL_LIBRARY=build/library/libzel.so)"
            % (name, error)) from None


lib = _load()
library_path = lib._name

# Results only: ctypes then passes the arguments as they come, at half the cost per call of
# declared argument types, which matters for a call per line. So callers pass every handle as a
# ctypes.c_uint32 (Python ints go as C int), lengths and ports as ints they checked to fit an
# int32_t, text as bytes, buffers as ctypes arrays, structures with ctypes.byref.
_HZEL = ctypes.c_uint32
_I32 = ctypes.c_int32
_RESULTS = {"zelopen": _HZEL, "zel3270": _HZEL, "zelclose": _I32, "zelgets": _I32,
            "zelpeek": _I32, "zelputs": _I32, "zelcommand": _I32, "zelscreen": _I32,
            "zelcursor": _I32, "zelquery": _I32, "zelset": _I32, "zelget": _I32,
            "zelanswer": _I32}


def _declare(name):
    """The library's function of that name with its result type; None when the library lacks
    it (an older libzel, without the settings or zelanswer)."""
    try:
        function = lib[name]
    except AttributeError:
        return None
    function.restype = _RESULTS[name]
    return function


zelopen = _declare("zelopen")
zel3270 = _declare("zel3270")
zelclose = _declare("zelclose")
zelgets = _declare("zelgets")
zelpeek = _declare("zelpeek")
zelputs = _declare("zelputs")
zelcommand = _declare("zelcommand")
zelscreen = _declare("zelscreen")
zelcursor = _declare("zelcursor")
zelquery = _declare("zelquery")
zelset = _declare("zelset")
zelget = _declare("zelget")
zelanswer = _declare("zelanswer")
