#include "scene/program_state.h"

// Static storage: every field is zero before the entry point runs.
ProgramState programState;
