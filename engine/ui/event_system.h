#pragma once
#include "engine/ui/button.h"
