#include "site/FailureWording.h"

#include <cstddef>
#include <iterator>

namespace basMain {

namespace {
constexpr bool inOrder() {
    std::size_t row = 0;
    for (const FailureWording& wording : kFailureWording) {
        if (static_cast<std::size_t>(wording.failure) != row++)
            return false;
    }
    return true;
}
static_assert(inOrder() && std::size(kFailureWording) ==
                               static_cast<std::size_t>(Failure::SettingsNotSaved) + 1,
              "kFailureWording lists every Failure once, in its order");

const FailureWording& wordingOf(Failure failure) {
    return kFailureWording[static_cast<std::size_t>(failure)];
}
}  // namespace

QString TipWords(Failure failure) {
    return QString::fromUtf16(wordingOf(failure).tip);
}

QString BoxText(Failure failure) {
    return QString::fromUtf16(wordingOf(failure).box);
}

QString ErrorAnswerBoxText(int status) {
    return status > 0 ? QStringLiteral("サービスがエラーを返しました（HTTP %1）。").arg(status)
                      : BoxText(Failure::ErrorAnswer);
}

QString SettingsNotSavedText(const QString& path) {
    return BoxText(Failure::SettingsNotSaved) + QStringLiteral("\n%1").arg(path);
}

}  // namespace basMain
