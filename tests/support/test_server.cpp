#include "support/test_server.h"
