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

_HZEL = ctypes.c_uint32
_I32 = ctypes.c_int32
_DECLARATIONS = {
    "zelopen": (_HZEL, [ctypes.c_char_p, _I32]),
    "zel3270": (_HZEL, [ctypes.c_char_p, _I32, _I32]),
    "zelclose": (_I32, [_HZEL]),
    "zelgets": (_I32, [_HZEL, ctypes.c_void_p, _I32]),
    "zelpeek": (_I32, [_HZEL, _I32]),
    "zelputs": (_I32, [_HZEL, ctypes.c_char_p, _I32]),
    "zelcommand": (_I32, [_HZEL, ctypes.c_char_p]),
    "zelscreen": (_I32, [_HZEL, ctypes.c_void_p, _I32]),
    "zelcursor": (_I32, [_HZEL, ctypes.POINTER(ZELCURSOR)]),
    "zelquery": (_I32, [_HZEL, ctypes.POINTER(ZELQUERY)]),
    "zelset": (_I32, [_HZEL, ctypes.c_char_p, ctypes.c_char_p]),
    "zelget": (_I32, [_HZEL, ctypes.c_char_p, ctypes.c_void_p, _I32]),
}


def _declare(name):
    """The library's function of that name with its C types; None when the library lacks it."""
    try:
        function = getattr(lib, name)
    except AttributeError:
        return None
    function.restype, function.argtypes = _DECLARATIONS[name]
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
