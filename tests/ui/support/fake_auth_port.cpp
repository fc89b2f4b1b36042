#include "ui/support/fake_auth_port.h"

// The fake is written in its header; this file gives its meta-object a home.
