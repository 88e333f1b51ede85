#include "MorvitQUIC/CableLinks.h"
