// Stand-in picture table for builds without the generated artwork: every variant has its scale
// and no bytes. The artwork build step provides the real definitions and replaces this file.

#include "prismel/faceplate.hpp"

namespace prismel::faceplate::pictures {

#define PRISMEL_NO_PICTURE {{1.0f, {}}, {1.5f, {}}, {2.0f, {}}}

const ondrel::Variant FACEPLATE[3] = PRISMEL_NO_PICTURE;
const ondrel::Variant KNOB[5][3] = {PRISMEL_NO_PICTURE, PRISMEL_NO_PICTURE, PRISMEL_NO_PICTURE,
                                    PRISMEL_NO_PICTURE, PRISMEL_NO_PICTURE};
const ondrel::Variant KNOB_MEDIUM[5][3] = {PRISMEL_NO_PICTURE, PRISMEL_NO_PICTURE, PRISMEL_NO_PICTURE,
                                           PRISMEL_NO_PICTURE, PRISMEL_NO_PICTURE};
const ondrel::Variant KNOB_SMALL[5][3] = {PRISMEL_NO_PICTURE, PRISMEL_NO_PICTURE, PRISMEL_NO_PICTURE,
                                          PRISMEL_NO_PICTURE, PRISMEL_NO_PICTURE};
const ondrel::Variant KEY[2][3] = {PRISMEL_NO_PICTURE, PRISMEL_NO_PICTURE};

#undef PRISMEL_NO_PICTURE

}  // namespace prismel::faceplate::pictures
