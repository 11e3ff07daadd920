#pragma once
// The one rendering of each decoded record, value by value into a
// RecordSink: every front end (the --json modes, the Python module, the
// archive view) gets its documents from these functions, so that the keys,
// their order and the values agree. Keys are snake_case; in JSON, ids are
// "0x" and eight upper-case hexadecimal digits, landblocks "0x" and four,
// floats that are not finite null.
//
// The specified texts of the command line keep their own writers:
// `landblock --objects-jsonl` and `landblock-objects-batch` write the object
// line of object_line.hpp (the same members and digits for finite values),
// `spell-export` its document (whose spell members come from
// describe_spell_fields).

#include <cstdint>
#include <optional>
#include <span>

#include "vandrel/common/geometry.hpp"
#include "vandrel/dat/records/cell_landblock.hpp"
#include "vandrel/dat/records/landblock_info.hpp"
#include "vandrel/dat/records/record_sink.hpp"
#include "vandrel/dat/records/spell_export.hpp"
#include "vandrel/dat/records/weenie.hpp"

namespace vandrel::dat {

// A weenie: {"file_id": id, "wcid": id, "weenie_type": n, "name": text or
// null, "icon_id": id or null, "properties": {"int": {...}, "int64", "bool",
// "float", "string", "data_id", "instance_id"}}, each property object keyed
// by the decimal key in ascending order (ids as ids, floats as 64-bit
// reals). `file_id` is the weenie's own record or the table holding it.
void describe_weenie(RecordSink& out, const Weenie& weenie, std::uint32_t file_id);

// A static object (a loose object or a building, see
// for_each_static_object): {["lb": landblock,] "id": id, "x", "y", "z",
// "qw", "qx", "qy", "qz" (32-bit reals), "scale": 1.0}. With a landblock,
// the "lb" member comes first, as in the batch's lines.
void describe_static_object(RecordSink& out, std::uint32_t id, const common::Frame& frame,
                            std::optional<std::uint16_t> landblock = std::nullopt);

// A landblock: {"landblock": landblock, "id": id (the terrain record's own),
// "has_objects": bool, "terrain": [81 words], "heights": [81 bytes]}, the
// grid's vertex (i, j) at element 9 * i + j; with `objects` given, then
// "objects": [its static objects as describe_static_object gives them,
// without "lb"] (empty when the pointer is null: a landblock without a
// static-object record).
enum class LandblockObjects { Omit, List };
void describe_landblock(RecordSink& out, std::uint16_t landblock, const CellLandblock& terrain,
                        LandblockObjects objects, const LandblockInfo* info);

// The members of one spell as `spell-export` writes them, keyed by the
// export's field keys ("name", "base_mana", ...): text, a whole number, a
// 64-bit real or null, or "raw_components" as an array of eight numbers.
void describe_spell_fields(RecordSink& out, std::span<const SpellExportMember> members);
// One spell as an object: "id" and then describe_spell_fields.
void describe_spell(RecordSink& out, std::uint32_t id, std::span<const SpellExportMember> members);

}  // namespace vandrel::dat
