// The product's pictures, embedded at build time from assets/png (drawn by the artwork
// generator in assets/). Every table here is constant-initialised: no start-up work.

#include "prismel/faceplate.hpp"

#include "faceplate_1x.hpp"
#include "faceplate_1_5x.hpp"
#include "faceplate_2x.hpp"
#include "knob_48_pointer.hpp"
#include "knob_48_body1.hpp"
#include "knob_48_body2.hpp"
#include "knob_48_body3.hpp"
#include "knob_48_body4.hpp"
#include "knob_64_pointer.hpp"
#include "knob_64_body1.hpp"
#include "knob_64_body2.hpp"
#include "knob_64_body3.hpp"
#include "knob_64_body4.hpp"
#include "knob_72_pointer.hpp"
#include "knob_72_body1.hpp"
#include "knob_72_body2.hpp"
#include "knob_72_body3.hpp"
#include "knob_72_body4.hpp"
#include "knob_80_pointer.hpp"
#include "knob_80_body1.hpp"
#include "knob_80_body2.hpp"
#include "knob_80_body3.hpp"
#include "knob_80_body4.hpp"
#include "knob_96_pointer.hpp"
#include "knob_96_body1.hpp"
#include "knob_96_body2.hpp"
#include "knob_96_body3.hpp"
#include "knob_96_body4.hpp"
#include "knob_120_pointer.hpp"
#include "knob_120_body1.hpp"
#include "knob_120_body2.hpp"
#include "knob_120_body3.hpp"
#include "knob_120_body4.hpp"
#include "knob_128_pointer.hpp"
#include "knob_128_body1.hpp"
#include "knob_128_body2.hpp"
#include "knob_128_body3.hpp"
#include "knob_128_body4.hpp"
#include "knob_160_pointer.hpp"
#include "knob_160_body1.hpp"
#include "knob_160_body2.hpp"
#include "knob_160_body3.hpp"
#include "knob_160_body4.hpp"
#include "key_30_unlit.hpp"
#include "key_30_lit.hpp"
#include "key_45_unlit.hpp"
#include "key_45_lit.hpp"
#include "key_60_unlit.hpp"
#include "key_60_lit.hpp"

namespace prismel::faceplate::pictures {
namespace {
using namespace prismel::faceplate::embedded;
}  // namespace

// Variants at display scales 1.0, 1.5 and 2.0.
#define PRISMEL_SCALES(one, one_half, two)       \
  {                                              \
    {1.0f, one}, {1.5f, one_half}, { 2.0f, two } \
  }

// The macro pairs pictures with scales purely by argument position, so two swapped arguments would
// still compile and show the wrong size. Being const at namespace scope, these tables can be used
// from other sources only through an extern declaration seen before the definition.
const ondrel::Variant FACEPLATE[3] = PRISMEL_SCALES(faceplate_1x, faceplate_1_5x, faceplate_2x);

// The first index picks the layer, with the pointer at 0 and the bodies at 1 to 4; the second
// picks the display scale. Sizes follow the scale: 80 · 1.5 = 120 and 80 · 2 = 160. A row left out
// would not stop the build, as the last row would just be value-initialised.
const ondrel::Variant KNOB[5][3] = {
    PRISMEL_SCALES(knob_80_pointer, knob_120_pointer, knob_160_pointer),
    PRISMEL_SCALES(knob_80_body1, knob_120_body1, knob_160_body1),
    PRISMEL_SCALES(knob_80_body2, knob_120_body2, knob_160_body2),
    PRISMEL_SCALES(knob_80_body3, knob_120_body3, knob_160_body3),
    PRISMEL_SCALES(knob_80_body4, knob_120_body4, knob_160_body4),
};
// Same row order as KNOB, from a base size of 64: 96 at scale 1.5 and 128 at scale 2.
const ondrel::Variant KNOB_MEDIUM[5][3] = {
    PRISMEL_SCALES(knob_64_pointer, knob_96_pointer, knob_128_pointer),
    PRISMEL_SCALES(knob_64_body1, knob_96_body1, knob_128_body1),
    PRISMEL_SCALES(knob_64_body2, knob_96_body2, knob_128_body2),
    PRISMEL_SCALES(knob_64_body3, knob_96_body3, knob_128_body3),
    PRISMEL_SCALES(knob_64_body4, knob_96_body4, knob_128_body4),
};
// Same row order again, from a base size of 48. Its scale 2 pictures are the 96 set that
// KNOB_MEDIUM uses at scale 1.5, so changing one of those changes both knobs.
const ondrel::Variant KNOB_SMALL[5][3] = {
    PRISMEL_SCALES(knob_48_pointer, knob_72_pointer, knob_96_pointer),
    PRISMEL_SCALES(knob_48_body1, knob_72_body1, knob_96_body1),
    PRISMEL_SCALES(knob_48_body2, knob_72_body2, knob_96_body2),
    PRISMEL_SCALES(knob_48_body3, knob_72_body3, knob_96_body3),
    PRISMEL_SCALES(knob_48_body4, knob_72_body4, knob_96_body4),
};
// Row 0 is unlit and row 1 is lit, at sizes 30, 45 and 60.
const ondrel::Variant KEY[2][3] = {
    PRISMEL_SCALES(key_30_unlit, key_45_unlit, key_60_unlit),
    PRISMEL_SCALES(key_30_lit, key_45_lit, key_60_lit),
};

#undef PRISMEL_SCALES

}  // namespace prismel::faceplate::pictures
