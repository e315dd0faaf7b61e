-- kestrovalin: a dissector of the tracking packets for Wireshark and tshark.
--
-- Install it by copying this file into Wireshark's personal Lua plugins
-- folder and restarting Wireshark (or Analyze > Reload Lua Plugins):
--   Windows: %APPDATA%\Wireshark\plugins\
--   Linux:   ~/.local/lib/wireshark/plugins/
-- or load it for one run only (not both: a second copy is refused):
--   tshark -X lua_script:kestrovalin.lua -r take.pcap
--
-- Datagrams to the UDP port of the preference kestrovalin.udp_port (by
-- default the tools' port) are dissected; other ports through Decode As
-- (tshark -d udp.port==PORT,kestrovalin). The heuristic that tries every UDP
-- datagram (kestrovalin.heuristic) is off by default: a random datagram
-- passes an 8-bit sum once in 256.
--
-- Each packet shows its static section, the checksum verdict, every payload
-- field with its raw value, unit and bit pattern (kestrovalin.FIELD.bits),
-- the fields a short payload lacks (kestrovalin.absent), and, where the host
-- receives a field's value unchanged or simply scaled, the value as the host
-- gets it (kestrovalin.FIELD.host, for packets the host accepts). The verdict
-- (kestrovalin.verdict) uses the words of the tools' summary.
--
-- The table `layout` is generated from the plugin's wire protocol (its
-- layout, and the verdicts' words) when the project is built; the rest of
-- this file is written by hand.

-- @layout@

-- The host's verdicts, in the words of the tools' summary (from the layout).
local VERDICT = layout.verdicts

local CHECKSUM_BAD, CHECKSUM_GOOD, CHECKSUM_UNVERIFIED = 0, 1, 2

local proto = Proto("kestrovalin", "kestrovalin tracking packet")

-- Fields ------------------------------------------------------------------

local hf = {
  length = ProtoField.uint32("kestrovalin.length", "Datagram length", base.DEC, nil, nil,
    "bytes in the UDP payload, as the host receives them"),
  declared_length = ProtoField.uint16("kestrovalin.declared_length", "Declared length", base.DEC, nil, nil,
    "payload_length + " .. layout.static_section_size .. ": the bytes the packet says it holds"),
  checksum = ProtoField.uint8("kestrovalin.checksum", "8-bit sum", base.HEX, nil, nil,
    "sum of the bytes from offset " .. layout.checksum_start
      .. " up to the declared length, modulo 256; 0 in a valid packet"),
  checksum_status = ProtoField.uint8("kestrovalin.checksum.status", "Checksum status", base.DEC,
    { [CHECKSUM_BAD] = "Bad", [CHECKSUM_GOOD] = "Good", [CHECKSUM_UNVERIFIED] = "Unverified" }),
  verdict = ProtoField.string("kestrovalin.verdict", "Verdict", base.ASCII,
    "what the host makes of the packet: accepted, or why it is rejected"),
  fields = ProtoField.uint8("kestrovalin.fields", "Payload fields carried", base.DEC, nil, nil,
    "the leading payload fields that lie whole below the declared length"),
  absent = ProtoField.string("kestrovalin.absent", "Absent field", base.ASCII,
    "a payload field past the declared length; the host publishes it as the conversion of 0"),
  missing = ProtoField.string("kestrovalin.missing", "Missing field", base.ASCII,
    "a payload field below the declared length that the datagram does not hold"),
  unread = ProtoField.bytes("kestrovalin.unread", "Unread payload bytes", base.SPACE,
    "payload bytes after the last whole field: summed, never read"),
  trailing = ProtoField.bytes("kestrovalin.trailing", "Bytes past the declared length", base.SPACE,
    "neither summed nor read"),
}

local static_hf = {}
for _, f in ipairs(layout.static_fields) do
  static_hf[f.name] = ProtoField.uint8("kestrovalin." .. f.name, f.name, base.DEC, nil, nil, f.meaning)
end

-- Per payload field: its value as read, its four bytes as a little-endian
-- 32-bit pattern, and the host's value where the layout gives one.
local payload_hf = {}
for _, f in ipairs(layout.payload_fields) do
  local abbrev = "kestrovalin." .. f.name
  local blurb = f.meaning .. (f.unit ~= "" and (", " .. f.unit) or "")
  local entry = {}
  if f.encoding == "first_byte" then
    entry.value = ProtoField.uint8(abbrev, f.name, base.DEC, nil, nil, blurb .. "; only the first byte is read")
  elseif f.encoding == "float32" then
    entry.value = ProtoField.float(abbrev, f.name, blurb .. "; IEEE 754 single, little-endian")
  else
    entry.value = ProtoField.bytes(abbrev, f.name, base.SPACE, blurb)
  end
  entry.bits = ProtoField.uint32(abbrev .. ".bits", f.name .. " bits", base.HEX, nil, nil,
    "the field's four bytes as a little-endian 32-bit pattern")
  if f.host then
    entry.host = ProtoField.double(abbrev .. ".host", f.host.parameter .. " as the host gets it",
      "the 32-bit float the host receives as " .. f.host.parameter)
  end
  payload_hf[f.name] = entry
end

local all_fields = {}
for _, protofield in pairs(hf) do all_fields[#all_fields + 1] = protofield end
for _, f in ipairs(layout.static_fields) do all_fields[#all_fields + 1] = static_hf[f.name] end
for _, f in ipairs(layout.payload_fields) do
  local entry = payload_hf[f.name]
  all_fields[#all_fields + 1] = entry.value
  all_fields[#all_fields + 1] = entry.bits
  if entry.host then all_fields[#all_fields + 1] = entry.host end
end
proto.fields = all_fields

local ef = {
  static_section = ProtoExpert.new("kestrovalin.shorter_than_static_section",
    VERDICT.shorter_than_the_static_section,
    expert.group.MALFORMED, expert.severity.ERROR),
  declared = ProtoExpert.new("kestrovalin.shorter_than_declared", VERDICT.shorter_than_declared,
    expert.group.MALFORMED, expert.severity.ERROR),
  checksum = ProtoExpert.new("kestrovalin.bad_checksum", VERDICT.bad_checksum,
    expert.group.CHECKSUM, expert.severity.ERROR),
  short_payload = ProtoExpert.new("kestrovalin.short_payload", "short payload",
    expert.group.PROTOCOL, expert.severity.NOTE),
}
proto.experts = { ef.static_section, ef.declared, ef.checksum, ef.short_payload }

-- Helpers -----------------------------------------------------------------

-- The nearest 32-bit float, as C's conversion from double rounds it.
local function to_float(x)
  return (Struct.unpack("<f", Struct.pack("<f", x)))
end

-- %.9g: enough digits to tell every 32-bit float apart.
local function number_text(x)
  return string.format("%.9g", x)
end

-- The wrapping 8-bit sum of the bytes [first, stop).
local function byte_sum(bytes, first, stop)
  local sum = 0
  for i = first, stop - 1 do
    sum = (sum + bytes:get_index(i)) % 256
  end
  return sum
end

local function signed_byte(x)
  return x >= 128 and x - 256 or x
end

local function unit_suffix(f)
  return f.unit ~= "" and (" " .. f.unit) or ""
end

-- Dissection --------------------------------------------------------------

local function add_static_section(root, tvb, length)
  local size = math.min(length, layout.static_section_size)
  local section = root:add(proto, tvb(0, size), "Static section (" .. layout.static_section_size .. " bytes)")
  for _, f in ipairs(layout.static_fields) do
    if f.offset < length then section:add(static_hf[f.name], tvb(f.offset, 1)) end
  end
  return section
end

-- The payload field `f`, present and held whole by the datagram.
local function add_payload_field(payload, tvb, f, host_values)
  local entry = payload_hf[f.name]
  local range = tvb(f.offset, layout.field_width)
  local item, value
  if f.encoding == "first_byte" then
    value = tvb(f.offset, 1):uint()
    item = payload:add(entry.value, range, value)
  elseif f.encoding == "float32" then
    item = payload:add_le(entry.value, range)
    value = range:le_float()
    item:set_text(f.name .. ": " .. number_text(value) .. unit_suffix(f))
  else
    item = payload:add(entry.value, range)
    item:append_text(" (not interpreted)")
  end
  item:add_le(entry.bits, range)
  if host_values and f.host then
    local host = to_float(value * f.host.scale)
    local how = f.host.scale == 1 and "unchanged" or (f.name .. " x " .. f.host.scale)
    item:add(entry.host, range, host):set_text(
      f.host.parameter .. " as the host gets it: " .. number_text(host) .. " (" .. how .. ")"):set_generated()
  end
end

-- A field past the declared length; an accepted packet publishes it as the
-- conversion of 0.
local function add_absent_field(payload, tvb, f, host_values)
  local item = payload:add(hf.absent, tvb(0, 0), f.name)
  item:set_text(f.name .. ": absent")
  item:set_generated()
  if host_values and f.host then
    local host = to_float(0 * f.host.scale)
    item:add(payload_hf[f.name].host, tvb(0, 0), host):set_text(
      f.host.parameter .. " as the host gets it: " .. number_text(host) .. " (the field is absent)"):set_generated()
  end
end

local function dissect(tvb, pinfo, tree)
  local length = tvb:reported_len()
  local captured = tvb:len()
  pinfo.cols.protocol = "kestrovalin"
  local root = tree:add(proto, tvb())
  root:add(hf.length, tvb(), length):set_generated()
  if captured < length then
    root:add(tvb(), "The capture holds " .. captured .. " of the datagram's " .. length .. " bytes; not judged")
    length = captured
  end
  local judged = captured == tvb:reported_len()

  local function judge(verdict, expert_field, detail)
    if not judged then return end
    root:add(hf.verdict, tvb(0, 0), verdict):set_generated()
    root:append_text(", " .. verdict)
    pinfo.cols.info = verdict .. (detail and (" (" .. detail .. ")") or "")
    if expert_field then root:add_proto_expert_info(expert_field, verdict .. (detail and (": " .. detail) or "")) end
  end

  if length < layout.static_section_size then
    add_static_section(root, tvb, length)
    judge(VERDICT.shorter_than_the_static_section, ef.static_section, length .. " bytes")
    return captured
  end

  local section = add_static_section(root, tvb, length)
  local declared = tvb(layout.payload_length_offset, 1):uint() + layout.static_section_size
  section:add(hf.declared_length, tvb(layout.payload_length_offset, 1), declared):set_generated()

  local accepted = false
  local summed_end = declared - 1
  if length < declared then
    local item = root:add(hf.checksum_status, tvb(0, 0), CHECKSUM_UNVERIFIED)
    item:set_text("Checksum: not evaluated, the " .. (judged and "datagram" or "capture")
      .. " is shorter than the declared length")
    item:set_generated()
    judge(VERDICT.shorter_than_declared, ef.declared, length .. " of " .. declared .. " bytes")
  else
    local bytes = tvb(0, declared):bytes()
    local sum = byte_sum(bytes, layout.checksum_start, declared)
    local range = tvb(layout.checksum_start, declared - layout.checksum_start)
    local item = root:add(hf.checksum, range, sum)
    local good = sum == 0
    item:set_text(string.format("Checksum: 8-bit sum of bytes %d to %d is 0x%02x (%d) [%s]", layout.checksum_start,
      summed_end, sum, signed_byte(sum), good and "good" or "bad"))
    item:add(hf.checksum_status, range, good and CHECKSUM_GOOD or CHECKSUM_BAD):set_generated()
    if good then
      accepted = judged
      judge(VERDICT.accepted, nil, nil)
    else
      judge(VERDICT.bad_checksum, ef.checksum, string.format("the sum is %d, not 0", signed_byte(sum)))
    end
  end

  local fields = layout.payload_fields
  local carried = math.min(#fields, math.floor((declared - layout.first_payload_offset) / layout.field_width))
  local payload_end = math.min(declared, length)
  local payload = root:add(proto, tvb(layout.first_payload_offset, payload_end - layout.first_payload_offset),
    "Payload: " .. carried .. " of " .. #fields .. " fields")
  payload:add(hf.fields, tvb(layout.payload_length_offset, 1), carried):set_generated()
  for index, f in ipairs(fields) do
    if index > carried then
      add_absent_field(payload, tvb, f, accepted)
    elseif f.offset + layout.field_width > length then
      payload:add(hf.missing, tvb(0, 0), f.name):set_text(f.name .. ": missing, the "
        .. (judged and "datagram" or "capture") .. " ends at byte " .. length)
    else
      add_payload_field(payload, tvb, f, accepted)
    end
  end
  local fields_end = layout.first_payload_offset + carried * layout.field_width
  if payload_end > fields_end then
    payload:add(hf.unread, tvb(fields_end, payload_end - fields_end))
  end
  if length > declared then
    root:add(hf.trailing, tvb(declared, length - declared))
  end

  if accepted then
    local first = fields[1]
    local number = carried >= 1 and tvb(first.offset, 1):uint() or nil
    local detail = (number and (first.name .. " " .. number .. ", ") or "") .. carried .. " of " .. #fields .. " fields"
    pinfo.cols.info = detail
    if number then root:append_text(", " .. first.name .. " " .. number) end
    if carried < #fields then
      payload:add_proto_expert_info(ef.short_payload, "short payload: " .. carried .. " of " .. #fields
        .. " fields; the host publishes the others as the conversion of 0")
    end
  end
  return captured
end

function proto.dissector(tvb, pinfo, tree)
  return dissect(tvb, pinfo, tree)
end

-- Registration ------------------------------------------------------------

proto.prefs.udp_port = Pref.uint("UDP port", layout.default_port,
  "UDP port of the tracking stream (0: none); other ports through Decode As")
proto.prefs.heuristic = Pref.bool("Try every UDP datagram", false,
  "Dissect any UDP datagram that passes the length and checksum checks. Off by default: "
    .. "a random datagram passes an 8-bit sum once in 256.")

local udp_port_table = DissectorTable.get("udp.port")
local registered_port = 0

local function register_port()
  if registered_port ~= 0 then udp_port_table:remove(registered_port, proto) end
  registered_port = 0
  local port = proto.prefs.udp_port
  if port >= 1 and port <= 65535 then
    udp_port_table:add(port, proto)
    registered_port = port
  end
end

function proto.prefs_changed()
  register_port()
end

local function heuristic(tvb, pinfo, tree)
  if not proto.prefs.heuristic then return false end
  local length = tvb:len()
  if length ~= tvb:reported_len() or length < layout.static_section_size then return false end
  local declared = tvb(layout.payload_length_offset, 1):uint() + layout.static_section_size
  if length < declared or byte_sum(tvb(0, declared):bytes(), layout.checksum_start, declared) ~= 0 then
    return false
  end
  dissect(tvb, pinfo, tree)
  return true
end

register_port()
udp_port_table:add_for_decode_as(proto)
proto:register_heuristic("udp", heuristic)

set_plugin_info({
  version = layout.version,
  description = "Dissector of the tracking packets that kestrovalin reads",
})
