#pragma once

// Where the synthesiser keeps its presets, as names relative to the user's
// application-data folder. The plug-in resolves that folder through JUCE
// (juce::File::userApplicationDataDirectory, "$HOME/.config" on Linux); the
// preset-repair tool, which links no JUCE, starts from the home folder and
// opens `applicationDataFolderInHome` first. Both walk the same chain, so the
// two can never disagree about which folder a repair fixes.
//
// Plain constant texts only: no JUCE, no allocation, usable from any program.
namespace marlume::presets::folder_chain
{
/** The application-data folder's name inside the home folder on Linux. */
inline constexpr const char* applicationDataFolderInHome = ".config";

inline constexpr const char* applicationSupport = "Application Support";
inline constexpr const char* vendor = "brasswillow";
inline constexpr const char* product = "MARLUME";
inline constexpr const char* presets = "Presets";
inline constexpr const char* user = "User";
inline constexpr const char* packs = "Packs";

/** Application data / Application Support / brasswillow / MARLUME / Presets / User. */
inline constexpr const char* userFolder[] { applicationSupport, vendor, product, presets, user };

/** Application data / Application Support / brasswillow / MARLUME / Presets / Packs. */
inline constexpr const char* packsFolder[] { applicationSupport, vendor, product, presets, packs };

/** Where older versions kept user presets: no "Application Support" level. */
inline constexpr const char* legacyUserFolder[] { vendor, product, presets, user };

/** Environment variables that replace the folders; an empty value counts as unset. */
inline constexpr const char* userFolderVariable = "MARLUME_USER_PRESET_DIR";
inline constexpr const char* packsFolderVariable = "MARLUME_PRESET_PACKS_DIR";
inline constexpr const char* factoryPacksFolderVariable = "MARLUME_BUNDLED_PRESET_PACKS_DIR";

/** Files and folders inside the user folder. */
inline constexpr const char* uncategorizedFolder = "Uncategorized";
inline constexpr const char* categoryRegistryFile = "Categories.xml";
inline constexpr const char* packFavoritesFile = "Favorites.xml";
inline constexpr const char* presetFileExtension = ".marlumepreset";

/** Written into the legacy folder once its presets were copied. */
inline constexpr const char* legacyMigratedMarker = ".marlume-legacy-migrated";
} // namespace marlume::presets::folder_chain
