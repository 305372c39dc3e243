#include "platform/echo/echo.h"
