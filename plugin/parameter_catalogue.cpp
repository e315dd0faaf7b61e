#include "parameter_catalogue.h"

namespace kestrovalin::plugin {

const char* const kParameterNames[kParameterCount] = {
    "version_major", "version_minor", "version_revision", "packet_number", "timecode",     "posx",
    "posy",          "posz",          "pan",              "tilt",          "roll",         "focus",
    "iris",          "zoom",          "focus_mapped",     "iris_mapped",   "zoom_mapped",  "frontLensShift",
    "fovX",          "fovY",          "centerX",          "centerY",       "k1",           "k2",
};

}  // namespace kestrovalin::plugin
