#include "settings/CurrentSettings.h"

namespace basMain {
CurrentSettingsRecord CurrentSettings;
}
