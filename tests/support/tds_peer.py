#!/usr/bin/env python3
"""The shared TDS emulator (tools/tds-emulator) with four more SQL Server column types, so that
tests can read every type a PELMOR-40 table may have through the real FreeTDS driver:

  SMALLDATETIME     DATETIMN of 4 bytes: days since 1900-01-01 and minutes of the day
  SMALLMONEY        MONEYN of 4 bytes: ten-thousandths in a 32-bit integer
  UNIQUEIDENTIFIER  GUID of 16 bytes
  DATETIMEOFFSET    DATETIMEOFFSETN: time and date in UTC and the offset in minutes; a stored value
                    without an offset was written at +08:00 (a Taiwan installation's clock), so
                    that a reader that gave the UTC time instead of the written one would show it

Usage: tds_peer.py EMULATOR_DIR [the emulator's arguments]. Python 3 standard library only.
"""
import datetime as dt
import re
import struct
import sys
import uuid

sys.path.insert(0, sys.argv.pop(1))
import tds_emulator as tds  # noqa: E402

WRITTEN_AT = dt.timedelta(hours=8)
OFFSET_RE = re.compile(r"^(.*?)\s*([+-])(\d\d):(\d\d)$")

declared_type = tds.coltype_from_decl
encoded_value = tds.encode_value
described_type = tds.type_info


def coltype_from_decl(decl, codec):
    match = tds.DECL_RE.match(decl or "")
    name = match.group(1).strip().upper() if match and match.group(1).strip() else ""
    if name == "SMALLDATETIME":
        return tds.ColType(tds.DATETIMN, 4, sql="smalldatetime")
    if name == "SMALLMONEY":
        return tds.ColType(tds.MONEYN, 4, sql="smallmoney")
    if name == "UNIQUEIDENTIFIER":
        return tds.ColType(tds.GUID, 16, sql="uniqueidentifier")
    if name == "DATETIMEOFFSET":
        scale = 7 if match.group(2) is None else int(match.group(2))
        return tds.ColType(tds.DATETIMEOFFSETN, 10, scale=scale, sql="datetimeoffset")
    return declared_type(decl, codec)


def written_and_offset(value):
    """The clock time as written and its offset from UTC."""
    text = str(value).strip()
    match = OFFSET_RE.match(text)
    if not match:
        return tds.parse_datetime_text(text), WRITTEN_AT
    sign = -1 if match.group(2) == "-" else 1
    offset = sign * dt.timedelta(hours=int(match.group(3)), minutes=int(match.group(4)))
    return tds.parse_datetime_text(match.group(1)), offset


def offset_text(written, offset, scale):
    minutes = int(offset.total_seconds() // 60)
    sign = "-" if minutes < 0 else "+"
    fraction = f"{written.microsecond:06d}0"[:scale] if scale else ""
    # SQL Server writes every year with four digits ("0001-01-01"), as strftime does not everywhere.
    return (f"{written.year:04d}-" + written.strftime("%m-%d %H:%M:%S") + ("." + fraction if fraction else "") +
            f" {sign}{abs(minutes) // 60:02d}:{abs(minutes) % 60:02d}")


def encode_value(ct, value, version):
    if ct.tds == tds.DATETIMN and ct.size == 4:
        if value is None:
            return b"\x00"
        d = tds.parse_datetime_text(value)
        minutes = round((d - dt.datetime(d.year, d.month, d.day)).total_seconds() / 60)
        days = (d.date() - tds.DATETIME_EPOCH.date()).days
        if minutes >= 24 * 60:
            days, minutes = days + 1, 0
        return b"\x04" + struct.pack("<HH", days, minutes)
    if ct.tds == tds.MONEYN and ct.size == 4:
        if value is None:
            return b"\x00"
        return b"\x04" + struct.pack("<i", int(round(float(value) * 10000)))
    if ct.tds == tds.GUID:
        if value is None:
            return b"\x00"
        return b"\x10" + uuid.UUID(str(value).strip().strip("{}")).bytes_le
    if ct.tds == tds.DATETIMEOFFSETN:
        if value is None:
            return encoded_value(tds.ColType(tds.NVARCHAR, 2 * 34), None, version) if version < tds.TDS73A else b"\x00"
        written, offset = written_and_offset(value)
        if version < tds.TDS73A:  # an older client gets the text, as SQL Server sends it
            return encoded_value(tds.ColType(tds.NVARCHAR, 2 * 34), offset_text(written, offset, ct.scale), version)
        utc = written - offset
        scale = ct.scale or 0
        units = ((utc.hour * 60 + utc.minute) * 60 + utc.second) * 10 ** scale + utc.microsecond * 10 ** scale // 10 ** 6
        time_part = units.to_bytes(3 if scale <= 2 else 4 if scale <= 4 else 5, "little")
        date_part = (utc.date() - tds.DATE2_EPOCH).days.to_bytes(3, "little")
        data = time_part + date_part + struct.pack("<h", int(offset.total_seconds() // 60))
        return bytes([len(data)]) + data
    return encoded_value(ct, value, version)


def type_info(ct, version, collation):
    if ct.tds == tds.GUID:
        return bytes([tds.GUID, 16])
    if ct.tds == tds.DATETIMEOFFSETN:
        if version < tds.TDS73A:
            return struct.pack("<BH", tds.NVARCHAR, 2 * 34) + collation
        return bytes([tds.DATETIMEOFFSETN, ct.scale])
    return described_type(ct, version, collation)


tds.coltype_from_decl = coltype_from_decl
tds.encode_value = encode_value
tds.type_info = type_info

if __name__ == "__main__":
    tds.main()
