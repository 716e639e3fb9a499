#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, one small file per case, from the cases the
unit, module and scenario tests use. Run it again after changing a case or an input layout;
the files it writes are committed.

The binary targets read their input from the front (see fuzz_support.h): a byte picks a
choice (modulo the number of choices), an int32 is four bytes little-endian, and a text is a
length byte (255 adds a second byte times 16) followed by its bytes.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def b(*values):
    return bytes(values)


def i32(value):
    return struct.pack("<i", value)


def text(value):
    if isinstance(value, str):
        value = value.encode()
    if len(value) < 255:
        return bytes([len(value)]) + value
    extra = (len(value) - 255 + 15) // 16
    return bytes([255, extra]) + value.ljust(255 + extra * 16, b"x")


# --- dotted_message: message texts as the host and the queries carry them ----------------
MESSAGES = {
    "return_all": "return=all", "events": "_events", "commands": "_commands",
    "parts_value": "a.b.c=d", "value_with_dots": "a=b.c", "one_part": "a.b",
    "empty_part": "a.", "no_name": ".a", "double_dot": "a..b", "empty_value": "a=",
    "only_value": "=x", "select": "select=12", "alarm": "alarm=ack",
    "parts_33": "n" + ".p" * 33 + "=v", "parts_32": "n" + ".p" * 32,
}
for name, message in MESSAGES.items():
    write("fuzz_dotted_message", name, message)
write("fuzz_dotted_message", "null", b"")

# --- decodeVEXAString: the first byte is the quote character ------------------------------
REPLIES = {
    "numbers": "12 0", "two_blanks": "a  b", "trailing_blank": "a ", "leading_blank": " a",
    "quoted_blank": "'a b' c", "quoted_words": "'a' 'b'", "empty_quoted": "x '' y",
    "only_quotes": "''", "quote_splits": "ab'cd'", "quote_then_word": "'a'b",
    "unclosed": "'abc", "three_blanks": "   ", "router": "7 3", "one_number": "7",
    "words_40": " ".join(chr(ord("a") + i % 26) for i in range(40)),
    "words_32": " ".join(chr(ord("a") + i % 26) for i in range(32)),
}
for name, reply in REPLIES.items():
    write("fuzz_decode_vexa_string", name, "'" + reply)
write("fuzz_decode_vexa_string", "null", b"'")
write("fuzz_decode_vexa_string", "double_quote", '"say "hi there"')

# --- string library: operations 0 toInt, 1 number, 2 arg chain, 3 split, 4 list, 5 concat -
def to_int(t): return b(0) + text(t)
def number(n): return b(1) + i32(n)
def arg_chain(fmt, *args):
    out = b(2) + text(fmt) + b(len(args))
    for a in args:
        out += (b(0) + i32(a)) if isinstance(a, int) else (b(1) + text(a))
    return out
def split(t, sep, into_itself=False): return b(3) + sep.encode() + text(t) + b(int(into_itself))
def listing(t, sep=","): return b(4) + sep.encode() + text(t)
def concat(x, y): return b(5) + text(x) + text(y)

write("fuzz_string_library", "to_int", b"".join(to_int(t) for t in [
    "-1", "0", "7", "12", "", "+5", "-", "abc", "12a", " 1", "2147483647", "-2147483648",
    "2147483648", "-2147483649", "99999999999"]))
write("fuzz_string_library", "numbers", b"".join(number(n) for n in [
    0, 1, -1, 12, 2147483647, -2147483648]))
write("fuzz_string_library", "arg_chains", b"".join([
    arg_chain("RC %1 %2 %3 ',%4' %5", 7, 12, 34, "", 0),
    arg_chain("XI '%1' '%2'", "1", "alm_"),
    arg_chain("%2 %1", "a", "b"),
    arg_chain("%1 %1", "x"),
    arg_chain("no placeholder", ""),
    arg_chain("%1", "%2", "y"),
    arg_chain("textGet: value returned \"%1\" was not the value requested \"%2\" (value "
              "returned was \"%3\" from control \"%4\", on panel \"%5\")",
              "x", "value", "x=1", "c", "1", "", "", "", ""),
]))
write("fuzz_string_library", "split", b"".join([
    split("value=1", "="), split("value", "="), split("=x", "="), split("a=b=c", "="),
    split("value=1", "=", True)]))
write("fuzz_string_library", "lists", b"".join([
    listing("a,b,c"), listing(""), listing("a,"), listing(",,"), listing("alm_1,alm_2"),
    listing("one", "\n")]))
write("fuzz_string_library", "concat", b"".join([
    concat("TP '", "text=12"), concat("", ""), concat("a", "a"), b(6)]))

# --- panel session -----------------------------------------------------------------------
SD_CHOICES = {"7": 0, "0": 1, "-3": 2, "2147483647": 3, "99999999999": 4, "12 3": 5,
              "'7'": 6, " 7": 7}
READABLE, NULL_NAMES, EMPTY, LONG, QUOTED, NOT_A_NUMBER = 2, 0, 1, 3, 4, 5


def startup(sd="7", base_path="", layout_found=True, others_reply=False):
    out = b(9) if sd is None else b(SD_CHOICES[sd])
    out += b(0) if base_path == "" else b(1) + text(base_path)
    return out + b(0 if layout_found else 1) + b(0 if others_reply else 1)


def step(kind, names=READABLE, others_reply=False):
    return b(names) + b(0 if others_reply else 1) + b(kind)


def choose(list_name, value, **style):
    body = b(0 if list_name == "Sources" else 1)
    if value == "-1":
        body += b(2)
    elif isinstance(value, int) and 0 <= value <= 130:
        body += b(1) + b(value)
    elif isinstance(value, int):
        body += b(0) + i32(value)
    else:
        body += b(4) + text(value)
    return step(0, **style) + body


def take(**style): return step(3, **style) + b(0) + b(0)
def clear(**style): return step(3, **style) + b(1) + b(0)


def control(panel, name, message, **style):
    panels = {"1": 0, "2": 1}
    controls = ["Sources", "Destinations", "Take", "Clear", "ActionAll", "AckAll", "Old"]
    out = step(4, **style)
    out += b(panels[panel]) if panel in panels else b(2) + text(panel)
    out += b(controls.index(name)) if name in controls else b(7) + text(name)
    return out + text(message)


def tick(timer=1, **style):
    return step(5, **style) + (b(0) if timer == 1 else b(3) + i32(timer))


def revertive(index, value, name="", device="router", **style):
    out = step(6, **style)
    out += b(0) if device == "router" else (b(2) if device == "other" else b(3) + i32(device))
    out += (b(1) + b(index)) if 0 <= index <= 130 else (b(2) + i32(index))
    out += (b(0) + b(value)) if 0 <= value <= 128 else (b(1) + i32(value))
    return out + i32(0) + text(name)


def query(q, **style):
    known = {"return=all": 0, "return=none": 1, "_events": 2, "_commands": 3, None: 4}
    return step(8, **style) + (b(known[q]) if q in known else b(5) + text(q))


def other_code(choice, value=0, **style):
    out = step(9, **style) + b(choice)
    if choice == 1:
        out += b(value & 0xFF)
    elif choice == 2:
        out += i32(value)
    elif choice == 3:
        out += i32(value) + (b(0) if 1 <= value <= 7 else b()) + b(0)
    return out


def session(*parts): return b"".join(parts)


PANEL = {
    "startup_router": session(startup()),
    "startup_no_router": session(startup(sd=None)),
    "startup_base_path": session(startup(base_path="/opt/panels/", layout_found=False)),
    "choose_source": session(startup(), choose("Sources", 12)),
    "arm": session(startup(), revertive(34, 5), choose("Sources", 12),
                   choose("Destinations", 34)),
    "ten_ticks": session(startup(), choose("Sources", 12), choose("Destinations", 34),
                         *[tick() for _ in range(10)], tick(), choose("Destinations", 35)),
    "rearm_while_flashing": session(startup(), choose("Sources", 12),
                                    choose("Destinations", 34), tick(),
                                    choose("Destinations", 35), choose("Sources", "-1"),
                                    choose("Destinations", "-1")),
    "take_routes": session(startup(), choose("Sources", 12), choose("Destinations", 34),
                           tick(), take(), revertive(34, 12, "Camera 3"),
                           choose("Destinations", 34)),
    "take_zero": session(startup(), choose("Sources", 0), choose("Destinations", 34), take(),
                         take()),
    "clear": session(startup(), clear(), choose("Sources", 12), choose("Destinations", 34),
                     clear()),
    "revertives": session(startup(), choose("Destinations", 34),
                          revertive(34, 12, "Camera 3"), revertive(34, 12, "Camera 3"),
                          revertive(35, 12), revertive(34, 9, device="other"),
                          revertive(0, 3), revertive(129, 4), revertive(-1, 4),
                          revertive(2147483647, 4), choose("Destinations", 0)),
    "out_of_range": session(startup(), choose("Destinations", 129), choose("Destinations", -2),
                            choose("Sources", -2147483648), choose("Destinations", 2147483647),
                            revertive(2147483647, 5), take()),
    "not_numbers": session(startup(), choose("Sources", "abc"), choose("Destinations", "12a"),
                           choose("Sources", ""), take()),
    "queries": session(startup(), query("return=all"), query("return=none"), query("_events"),
                       query("_commands"), query(None), query(""), query("a.b.c=d")),
    "other_panel_and_controls": session(startup(), control("2", "Sources", "select=12"),
                                        control("1", "Old", "text=1"),
                                        control("1", "ActionAll", "alarm=ack"),
                                        control("1", "AckAll", "x"),
                                        control("12", "Take", "press"),
                                        control("1", "Destinations", "")),
    "other_timers_and_codes": session(startup(), tick(3), tick(0), tick(-1), tick(),
                                      other_code(0), other_code(1, 7), other_code(2, 42),
                                      other_code(3, 0), other_code(3, 8), other_code(3, -1)),
    "name_replies": session(startup(), choose("Sources", 12, names=NULL_NAMES),
                            choose("Sources", 13, names=EMPTY), choose("Sources", 14, names=LONG),
                            choose("Destinations", 34, names=QUOTED),
                            choose("Destinations", 35, names=NOT_A_NUMBER), take()),
    "device_zero": session(startup(sd="0"), revertive(34, 5, device=0),
                           choose("Destinations", 34), choose("Sources", 1), take()),
    "device_shapes": session(startup(sd="12 3", others_reply=True), choose("Sources", 1),
                             choose("Destinations", 1, others_reply=True), take()),
}
for name, data in PANEL.items():
    write("fuzz_panel_session", name, data)

# --- the simulator's readers ---------------------------------------------------------------
REPO = os.path.dirname(os.path.dirname(HERE))

COMMANDS = {
    # what the module sends
    "tp_number": "TP 'text=12' '1' 'New'", "tp_text": "TP 'text=---' '1' 'DestName'",
    "tp_statesheet": "TP 'statesheet=ZQ_TakeHigh' '1' 'Take'",
    "tp_select": "TP 'select=-1' '1' 'Sources'", "tp_empty_name": "TP 'text=' '1' 'OldSrcName'",
    "tp_quote_in_name": "TP 'text=O'Brien' '1' 'OldSrcName'",
    "tp_fields_in_name": "TP 'text=A' '2' 'Take' '1' 'New'", "tp_alarm": "TP 'alarm=ack' '1' 'c'",
    "tg": "TG '1' 'c' 'value'", "ce": "CE '1' 'Take'", "cd": "CD '1' 'Take'",
    "ps": "PS '1' 'vur_orvel.vexa_ui'", "ps_base": "PS '1' '/opt/panels//vur_orvel.vexa_ui'",
    "ps_extra": "PS '1' 'a.vexa_ui' 'x'", "xi": "XI '1' 'alm_'", "xi_empty": "XI '1' ''",
    "sd": "SD 'VUR SDI Router'", "rr": "RR 7 1 128", "rr_add": "RR 7 1 128 'ADD'",
    "rp": "RP 7 1 128", "rn_source": "RN 7 0 12", "rn_dest": "RN 7 1 34",
    "rn_negative": "RN 7 1 -1", "rc": "RC 7 12 34 ',' 0", "rc_text": "RC 7 12 34 ',it's here' 1",
    "rc_extremes": "RC -2147483648 2147483647 0 ',' 0", "et_start": "ET 1 1000", "et_stop": "ET 1",
    "as": "AS",
    # what the parser must refuse
    "empty": "", "one_letter": "T", "unknown": "ZZ 1 2", "lower_case": "tp 'text=1' '1' 'New'",
    "no_blank": "TP'text=1' '1' 'New'", "tp_no_fields": "TP", "tp_two_fields": "TP '1' 'New'",
    "tp_unquoted": "TP 'text=1' '1' New", "tp_quote_in_control": "TP 'text=1' '1' 'Ne'w'",
    "tp_open_quote": "TP 'text=1' '1' 'New", "tp_double_blank": "TP 'text=1'  '1' 'New'",
    "cd_trailing_blank": "CD '1' 'Take' ", "ps_one_field": "PS '1'", "ps_empty_path": "PS '1' ''",
    "sd_unquoted": "SD VUR", "rc_no_text": "RC 7 12 34 0", "rc_no_comma": "RC 7 12 34 'x' 0",
    "rc_bad_flag": "RC 7 12 34 ',' 2", "rn_overflow": "RN 7 0 2147483648",
    "rn_plus": "RN 7 0 +1", "rn_double_blank": "RN 7  0 1", "rr_bad_fourth": "RR 7 1 128 ADD",
    "rp_add": "RP 7 1 128 'ADD'", "et_three": "ET 1 2 3", "as_field": "AS 1",
}
for name, command in COMMANDS.items():
    write("fuzz_command_parser", name, command)


def copy_file(target, name, path):
    with open(os.path.join(REPO, path), "rb") as f:
        write(target, name, f.read())


copy_file("fuzz_layout_reader", "vur_orvel", "panel/vur_orvel.vexa_ui")
LAYOUTS = {
    "empty": "", "not_json": "{\n  \"controls\": [\n    {\"name\": \"Take\",,}\n  ]\n}\n",
    "no_controls": "{}", "controls_not_list": "{\"controls\": 3}",
    "unnamed": "{\"controls\": [{\"name\": \"\", \"kind\": \"text\"}]}",
    "quote_in_name": "{\"controls\": [{\"name\": \"a'b\", \"kind\": \"text\"}]}",
    "twice": "{\"controls\": [{\"name\": \"a\", \"kind\": \"text\"}, "
             "{\"name\": \"a\", \"kind\": \"button\"}]}",
    "bad_kind": "{\"controls\": [{\"name\": \"a\", \"kind\": \"knob\"}]}",
    "list": "{\"controls\": [{\"name\": \"Sources\", \"kind\": \"list\", "
            "\"device\": \"VUR SDI Router\", \"database\": 0}]}",
    "missing_statesheet": "{\"statesheets\": {}, \"controls\": [{\"name\": \"Take\", "
                          "\"kind\": \"button\", \"properties\": {\"statesheet\": \"X\"}}]}",
    "huge_number": "{\"controls\": [{\"name\": \"a\", \"kind\": \"text\", \"x\": 4E400}]}",
    "duplicate_key": "{\"controls\": [{\"name\": \"a\", \"kind\": \"button\", "
                     "\"kind\": \"text\"}]}",
    "line_break_in_name": "{\"controls\": [{\"name\": \"a\\nb\", \"kind\": \"text\"}]}",
    "deep": "{\"controls\": [" + "[" * 40 + "]" * 40 + "]}",
}
for name, layout in LAYOUTS.items():
    write("fuzz_layout_reader", name, layout)

copy_file("fuzz_router_config_reader", "small_router", "tests/scenarios/small_router.json")
CONFIGS = {
    "empty": "", "no_devices": "{}", "devices_not_list": "{\"devices\": {}}",
    "one": "{\"devices\": [{\"name\": \"VUR SDI Router\", \"device\": 7, \"sources\": 4, "
           "\"destinations\": 4, \"crosspoints\": {\"1\": 2}}]}",
    "twice_by_number": "{\"devices\": [{\"name\": \"a\", \"device\": 7}, "
                       "{\"name\": \"b\", \"device\": 7}]}",
    "bad_crosspoint": "{\"devices\": [{\"name\": \"a\", \"device\": 7, \"destinations\": 2, "
                      "\"crosspoints\": {\"9\": 1}}]}",
    "two_spellings": "{\"devices\": [{\"name\": \"a\", \"device\": 7, \"sources\": 2, "
                     "\"destinations\": 2, \"crosspoints\": {\"2\": 1, \"02\": 2}}]}",
    "duplicate_key": "{\"devices\": [{\"name\": \"a\", \"name\": \"b\", \"device\": 7}]}",
    "device_past_64_bits": "{\"devices\": [{\"name\": \"a\", "
                           "\"device\": 18446744073709551615}]}",
    "deep": "{\"devices\": " + "[" * 40 + "]" * 40 + "}",
}
for name, config in CONFIGS.items():
    write("fuzz_router_config_reader", name, config)

for folder in ["tests/scenarios", "tests/host/data"]:
    for file in sorted(os.listdir(os.path.join(REPO, folder))):
        if file.endswith(".scn"):
            copy_file("fuzz_scenario_reader", file[:-4], os.path.join(folder, file))

# The web server's request reader: a byte for the size of the pieces, then a connection's
# bytes.
PRESS = b'{"control":"Take"}'
REQUESTS = {
    "get": b"GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n",
    "post": b"POST /api/press HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Content-Length: 18\r\n\r\n" + PRESS,
    "chunked": b"POST /api/press HTTP/1.1\r\nHost: [::1]:80\r\nTransfer-Encoding: chunked\r\n\r\n"
               b"5\r\n{\"con\r\nd;ext=1\r\ntrol\":\"Take\"}\r\n0\r\nTrailer: x\r\n\r\n",
    "pipelined": b"GET /a HTTP/1.1\r\nHost: a\r\n\r\nGET /b?q HTTP/1.0\nHost: b\n\n",
    "continue": b"POST /api/press HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\n"
                b"Content-Length: 18\r\n\r\n" + PRESS,
    "too_big": b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 70000\r\n\r\n",
    "both_framings": b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n"
                     b"Transfer-Encoding: chunked\r\n\r\n",
    "many_headers": b"GET / HTTP/1.1\r\n" + b"".join(b"X-%d: 1\r\n" % i for i in range(12)) + b"\r\n",
    "bad_host": b"GET / HTTP/1.1\r\nHost: [::1]evil.com\r\n\r\n",
}
for name, request in REQUESTS.items():
    write("fuzz_http_request", name, b(7) + request)
write("fuzz_http_request", "byte_by_byte", b(1) + REQUESTS["chunked"])

# The action body's reader: a byte for the Content-Type (4: a text of its own), the body.
BODIES = {
    "press": b(0) + PRESS,
    "choose": b(1) + b'{"control":"Sources","value":12}',
    "route": b(0) + b'{"device":7,"source":1,"dest":40}',
    "jsonp": b(2) + PRESS,
    "own_type": b(4) + text("Application/JSON; Charset=\"UTF-8\"") + PRESS,
    "twice": b(0) + b'{"control":"Take","control":"Clear"}',
    "deep": b(0) + b'{"control":"Sources","value":' + b"[" * 40 + b"]" * 40 + b"}",
    "wrong_types": b(0) + b'{"control":["Take"],"value":"12","source":1.5,"dest":null}',
    "not_json": b(0) + b'{"control":',
}
for name, body in BODIES.items():
    write("fuzz_action_body", name, body)

# The SW-P-08 decoder: a byte for the size of the pieces, then a stream.
SWP08 = {
    "worked_examples": "10 02 02 11 00 02 00 05 E6 10 03 10 06 10 02 03 11 01 01 19 05 CC 10 03"
                       " 10 02 02 00 00 7F 6A 05 10 10 10 03 10 15"
                       " 10 02 82 00 00 05 DC 07 D0 07 BF 10 03",
    "checksum_once": "10 02 02 00 00 7F 6A 05 10 10 03 10 02 00 00 10 03",
    "junk_and_cut": "55 10 41 10 02 02 00 10 02 01 00 00 05 03 F7 10 03",
    "names": "10 02 6A 00 01 00 00 02 43 41 4D 31 56 54 52 20 0E 11 10 03"
             " 10 02 EB 00 00 00 00 01 41 42 43 44 08 0D 10 03",
    "dump": "10 02 17 00 02 00 00 00 01 00 02 09 D3 10 03 10 02 16 00 02 00 05 FF 06 DE 10 03",
}
for name, stream in SWP08.items():
    write("fuzz_swp08_decoder", name, b(3) + bytes.fromhex(stream))

# --- Videohub: the blocks a router and a client send, and the codec tests' faults ---------
VIDEOHUB = {
    "connect_dump": "PROTOCOL PREAMBLE:\nVersion: 2.3\n\n"
    "VIDEOHUB DEVICE:\nDevice present: true\nVideo inputs: 4\nVideo outputs: 2\n\n"
    "INPUT LABELS:\n0 Cam 1\n1 Cam 2\n2 \n3 VT  clip\n\nOUTPUT LABELS:\n0 PGM\n1 PVW\n\n"
    "VIDEO OUTPUT LOCKS:\n0 U\n1 L\n\nVIDEO OUTPUT ROUTING:\n0 3\n1 0\n\n",
    "crlf": "PING:\r\n\r\nACK\r\n\r\nNAK\r\n\r\n",
    "route": "VIDEO OUTPUT ROUTING:\n0 1\n63 63\n64 0\n-1 2\n3  4\n\n",
    "locks": "VIDEO OUTPUT LOCKS:\n0 O\n1 L\n2 U\n3 F\n4 X\n\n",
    "queries": "INPUT LABELS:\n\nOUTPUT LABELS:\n\nVIDEO OUTPUT LOCKS:\n\n"
    "VIDEO OUTPUT ROUTING:\n\nVIDEOHUB DEVICE:\n\n",
    "device_bounds": "VIDEOHUB DEVICE:\nDevice present: true\nVideo inputs: 65\n"
    "Video outputs: 99999999999\n\n",
    "long_line": "INPUT LABELS:\n0 " + "x" * 100 + "\n1 b\n\nPING:\n\n",
    "control_bytes": "PING:\n0 \x01\x02\n\nUNKNOWN BLOCK:\na\rb\n\n",
    "cut": "OUTPUT LABELS:\n0 A\n1 B",
}
for name, stream in VIDEOHUB.items():
    write("fuzz_videohub_decoder", name, stream)
