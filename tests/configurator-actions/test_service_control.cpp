#include "ActionsTestEnv.h"
