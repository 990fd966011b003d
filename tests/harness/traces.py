"""The texts the support library writes: dumps, verb traces, conversation states."""

OPCODES = {0x0001: "AP_M_ALLOCATE", 0x0003: "AP_M_CONFIRM", 0x0005: "AP_M_DEALLOCATE",
           0x0009: "AP_GET_STATE", 0x000B: "AP_M_RECEIVE_AND_WAIT", 0x000F: "AP_M_SEND_DATA",
           0x0013: "AP_TP_ENDED", 0x0014: "AP_TP_STARTED", 0x0016: "AP_RECEIVE_ALLOCATE"}
PRIMARY = {0x0000: "AP_OK", 0x0200: "AP_STATE_CHECK", 0x0300: "AP_ALLOCATION_ERROR",
           0x0100: "AP_PARAMETER_CHECK", 0x0500: "AP_DEALLOC_ABEND",
           0x0600: "AP_DEALLOC_ABEND_PROG",
           0x0900: "AP_DEALLOC_NORMAL", 0x1000: "AP_CONV_FAILURE_NO_RETRY",
           0x1400: "AP_UNSUCCESSFUL", 0x2100: "AP_CANCELLED",
           0x03F0: "AP_COMM_SUBSYSTEM_ABENDED", 0x04F0: "AP_COMM_SUBSYSTEM_NOT_LOADED"}
SECONDARY = {0x00000000: "NONE", 0x01000000: "AP_BAD_TP_ID", 0x02000000: "AP_BAD_CONV_ID",
             0x03000001: "AP_BAD_LOCAL_LU_ALIAS", 0x03000002: "AP_BAD_REMOTE_LU_ALIAS",
             0x06050000: "AP_UNDEFINED_TP_NAME",
             0x21600810: "AP_TP_NAME_NOT_RECOGNIZED", 0x04000000: "AP_ALLOCATION_FAILURE_NO_RETRY",
             0xB1000000: "AP_RCV_AND_WAIT_BAD_STATE", 0xF2000000: "AP_SEND_DATA_NOT_SEND_STATE",
             0x52000000: "AP_DEALLOC_FLUSH_BAD_STATE"}
WHAT = {0x0001: "AP_SEND", 0x0100: "AP_DATA", 0x0101: "AP_DATA_SEND",
        0x0200: "AP_DATA_COMPLETE", 0x0201: "AP_DATA_COMPLETE_SEND", 0x0300: "AP_NOT_DATA",
        0x0400: "AP_DATA_INCOMPLETE"}


def dump(data):
    """The two dump lines of log_dump."""
    printable = "".join((chr(b) if 0x20 <= b <= 0x7E else ".") + " " for b in data)
    return data.hex().upper() + "\n" + printable + "\n"


def trace(opcode, rc1=0, rc2=0, extra=""):
    """The trace of one verb: OPER, RC1, RC2, the verb's extra lines and an empty line."""
    return ("OPER: %04X      %s\n" % (opcode, OPCODES.get(opcode, "UNKNOWN")) +
            "RC1 : %04X      %s\n" % (rc1, PRIMARY.get(rc1, "UNKNOWN")) +
            "RC2 : %08X  %s\n" % (rc2, SECONDARY.get(rc2, "UNKNOWN")) + extra + "\n")


def receive_extra(what, data, field_width=None):
    """The WHAT, SIZE and DATA lines of a receive trace; the DATA line shows the bytes up to
    the first zero byte, blank-filled to the length."""
    text = "WHAT: %04x      %s\nSIZE: %u\n" % (what, WHAT.get(what, "UNKNOWN"), len(data))
    if data:
        shown = data.split(b"\0")[0].decode("latin-1")
        text += "DATA: [%s]\n" % shown.ljust(len(data))
    return text


def field(data):
    """What "%*.*s" shows of data: the bytes up to the first zero byte, right-aligned in a
    field of the data's length."""
    return data.split(b"\0")[0].decode("latin-1").rjust(len(data))


def state(name):
    return "-- Conversation state is %s --\n\n" % name
