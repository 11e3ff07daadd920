/*
 * Names the file types through one 48-row table of type and label, searched by linear scan, and
 * infers a DAT entry's type from its id. Cell archives go by the low 16 bits, and portal and other
 * retail archives by the top byte. Archives of unknown kind try the landblock codes first, then
 * the top byte, then the cell rule.
 */
#include "vandrel/dat/dat/file_type.hpp"

#include <array>

#include <fmt/format.h>

#include "vandrel/dat/dat/dat_header.hpp"
#include "vandrel/dat/dat/directory.hpp"

namespace vandrel::dat {
namespace {

using T = DatFileType;

constexpr std::array<FileTypeLabel, 48> kLabels = {{
    {T::Unknown, "Unknown"},
    {T::Model, "Model (OBJ)"},
    {T::SetupModel, "SetupModel (SET)"},
    {T::Animation, "Animation (ANM)"},
    {T::Palette, "Palette (PAL)"},
    {T::SurfaceTexture, "SurfaceTexture (TEX)"},
    {T::Texture, "Texture (DDS/JPG)"},
    {T::Surface, "Surface (SUR)"},
    {T::MotionTable, "MotionTable (DSC)"},
    {T::Audio, "Audio (WAV)"},
    {T::EnvCell, "EnvCell (ENV)"},
    {T::Table, "Table"},
    {T::PaletteSet, "PaletteSet"},
    {T::Clothing, "Clothing (CLO)"},
    {T::DegradeInfo, "DegradeInfo"},
    {T::Scene, "Scene (SCN)"},
    {T::Region, "Region (RGN)"},
    {T::Keymap, "Keymap"},
    {T::RenderTexture, "RenderTexture"},
    {T::RenderMaterial, "RenderMaterial"},
    {T::MaterialModifier, "MaterialModifier"},
    {T::MaterialInstance, "MaterialInstance"},
    {T::RenderMesh, "RenderMesh"},
    {T::SoundTable, "SoundTable (STB)"},
    {T::Layout, "Layout"},
    {T::EnumMapper, "EnumMapper"},
    {T::StringTable, "StringTable"},
    {T::StringTableString, "StringTableString"},
    {T::DataIDMapper, "DataIDMapper"},
    {T::ActionMap, "ActionMap"},
    {T::DualDataIDMapper, "DualDataIDMapper"},
    {T::CombatManeuverTable, "CombatManeuverTable"},
    {T::LanguageString, "LanguageString"},
    {T::ParticleEmitter, "ParticleEmitter"},
    {T::PhysicsScript, "PhysicsScript"},
    {T::PhysicsScriptTable, "PhysicsScriptTable"},
    {T::MutateFilter, "MutateFilter"},
    {T::MasterProperty, "MasterProperty"},
    {T::Font, "Font"},
    {T::StringState, "StringState"},
    {T::BSPNodeType, "BSPNodeType"},
    {T::DatabaseProperties, "DatabaseProperties"},
    {T::IndoorCell, "IndoorCell"},
    {T::Landblock, "Landblock (Terrain)"},
    {T::LandblockInfo, "LandblockInfo (Static)"},
    {T::Iteration, "Iteration (Metadata)"},
    {T::Custom, "Custom"},
    {T::MotionKinematics, "MotionKinematics"},
}};

// Any low half other than the two landblock values and zero counts as an indoor cell, so an id
// ending in 0x0100 gives IndoorCell.
DatFileType cell_rule(std::uint16_t low) {
  if (low == 0xFFFE) return T::LandblockInfo;
  if (low == 0xFFFF) return T::Landblock;
  if (low == 0) return T::Unknown;
  return T::IndoorCell;
}

}  // namespace

std::span<const FileTypeLabel> file_types() { return kLabels; }

std::string_view label(DatFileType type) {
  for (const auto& [t, text] : kLabels) {
    if (t == type) return text;
  }
  // Reached only for a type with no row in the table.
  return "Unknown";
}

std::string type_code_label(std::uint32_t code) {
  // A code of zero is shown as unknown without a table lookup; any other code is matched by its
  // numeric value against each row.
  const auto type = code == 0 ? std::nullopt : file_type_from_code(code);
  if (!type) return fmt::format("Unknown (0x{:08X})", code);
  return fmt::format("{} (0x{:08X})", label(*type), code);
}

std::optional<DatFileType> file_type_from_code(std::uint32_t code) {
  for (const auto& [t, text] : kLabels) {
    if (static_cast<std::uint32_t>(t) == code) return t;
  }
  return std::nullopt;
}

DatFileType classify_portal_prefix(std::uint8_t top_byte) {
  // Top byte 0x07 holds textures too; the codes above 0xFC are reached only
  // through the cell rule or stored codes.
  if (top_byte == 0x07) return T::Texture;
  // Top bytes 0x00 and 0xFD and above never reach the table, so they stay Unknown whatever rows it
  // holds.
  if (top_byte == 0x00 || top_byte >= 0xFD) return T::Unknown;
  return file_type_from_code(top_byte).value_or(T::Unknown);
}

DatFileType DatFileEntry::file_type_in_dat(DatasetKind kind) const {
  // Checked before the dataset kind, so this one id is Iteration in every archive.
  if (id == 0xFFFF0001) return T::Iteration;
  const auto low = static_cast<std::uint16_t>(id & 0xFFFF);
  const auto top = static_cast<std::uint8_t>(id >> 24);
  switch (kind) {
    case DatasetKind::Portal:
    case DatasetKind::OtherRetail:
      return classify_portal_prefix(top);
    case DatasetKind::Cell:
      return cell_rule(low);
    case DatasetKind::Unknown:
      // With no kind known, the landblock values of the low half win over the top byte: id
      // 0x0701FFFF is Landblock here, though a portal archive would call it Texture.
      if (low == 0xFFFF) return T::Landblock;
      if (low == 0xFFFE) return T::LandblockInfo;
      if (auto portal = classify_portal_prefix(top); portal != T::Unknown) return portal;
      return cell_rule(low);
  }
  // Reached only for a kind value outside the enumerators.
  return T::Unknown;
}

}  // namespace vandrel::dat
