#pragma once
// DatFileType: the file types with their stored 32-bit codes and display labels.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vandrel::dat {

enum class DatFileType : std::uint32_t {
  Unknown = 0x00,
  Model = 0x01,
  SetupModel = 0x02,
  Animation = 0x03,
  Palette = 0x04,
  SurfaceTexture = 0x05,
  Texture = 0x06,
  Surface = 0x08,
  MotionTable = 0x09,
  Audio = 0x0A,
  EnvCell = 0x0D,
  Table = 0x0E,
  PaletteSet = 0x0F,
  Clothing = 0x10,
  DegradeInfo = 0x11,
  Scene = 0x12,
  Region = 0x13,
  Keymap = 0x14,
  RenderTexture = 0x15,
  RenderMaterial = 0x16,
  MaterialModifier = 0x17,
  MaterialInstance = 0x18,
  RenderMesh = 0x19,
  SoundTable = 0x20,
  Layout = 0x21,
  EnumMapper = 0x22,
  StringTable = 0x23,
  StringTableString = 0x24,
  DataIDMapper = 0x25,
  ActionMap = 0x26,
  DualDataIDMapper = 0x27,
  CombatManeuverTable = 0x30,
  LanguageString = 0x31,
  ParticleEmitter = 0x32,
  PhysicsScript = 0x33,
  PhysicsScriptTable = 0x34,
  MutateFilter = 0x38,
  MasterProperty = 0x39,
  Font = 0x40,
  StringState = 0x41,
  BSPNodeType = 0x42,
  DatabaseProperties = 0x78,
  IndoorCell = 0xFD,
  Landblock = 0xFE,
  LandblockInfo = 0xFF,
  Iteration = 0xFE01,
  Custom = 0xFFFFFF00,
  MotionKinematics = 0xFFFFFF01,
};

// The display label, such as "Texture (DDS/JPG)".
std::string_view label(DatFileType type);
// Every type with its label, in the order of their codes.
struct FileTypeLabel {
  DatFileType type;
  std::string_view label;
};
std::span<const FileTypeLabel> file_types();
// How a VRA entry's stored type code reads: "Texture (DDS/JPG) (0x00000006)",
// or "Unknown (0x00000007)" for 0 and a code that is no type's.
std::string type_code_label(std::uint32_t code);
// The type whose code this is, if any (7 is no type's code).
std::optional<DatFileType> file_type_from_code(std::uint32_t code);
// The type named by a portal id's top byte (0x07 is Texture too).
DatFileType classify_portal_prefix(std::uint8_t top_byte);

}  // namespace vandrel::dat
