# The files of Packs/ in the effect edition's pack, as the generator writes
# them (marlume_factory_preset_generator --edition effect --print-file-list).
set(MARLUME_FX_FACTORY_PRESET_FILES
    "Workbench/pack.json"
    "Workbench/artwork.png"
    "Workbench/Quiet Plate.marlumepreset"
    "Workbench/Copper Echo.marlumepreset"
    "Workbench/Rusted Cone.marlumepreset"
    "Workbench/Tidal Sweep.marlumepreset"
)
