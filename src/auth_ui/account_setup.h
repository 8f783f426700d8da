#pragma once
// The account service as the application set-up sees it: its handle and its set-up.

#include "auth/account_service.h"
#include "auth_ui/account_window.h"
