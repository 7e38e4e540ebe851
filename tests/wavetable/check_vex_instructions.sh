#!/bin/sh
# Checks the wavetable area's built objects for VEX-encoded (AVX)
# instructions: only the AVX lane reader may hold them, since the baseline is
# SSE2 and AVX code must run only where the processor reports it. The reader
# itself must hold some, or the check would prove nothing. A global -mavx
# would show in every object, so the area's objects are enough (its own, or
# the batches they compile in).
#
#   check_vex_instructions.sh "<object>;<object>;..."

status=0
reader_has_vex=0
IFS=';'

for object in $1; do
    case "$object" in
        */wavetable/*|*/marlume_wavetable.dir/Unity/*) ;;
        *) continue ;;
    esac

    if objdump -d --no-show-raw-insn "$object" | grep -qE ':[[:space:]]+v[a-z0-9]+([[:space:]]|$)'; then
        case "$object" in
            */WavetableLaneReadersAvx.cpp.o) reader_has_vex=1 ;;
            *) echo "VEX instructions outside the AVX reader: $object"; status=1 ;;
        esac
    fi
done

if [ "$reader_has_vex" -ne 1 ]; then
    echo "The AVX lane reader holds no VEX instructions"
    status=1
fi

exit $status
