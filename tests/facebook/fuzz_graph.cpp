// libFuzzer target for the Graph answer reader and the usage-header parser: any bytes as an
// answer body and as a usage header value. A finding is a sanitizer report or a result that
// breaks what callers rely on.

#include "facebook/FacebookGraphErrors.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *aData, std::size_t aSize) {
    const QByteArray bytes(reinterpret_cast<const char *>(aData), qsizetype(aSize));

    const TGraphUsage usage = ReadGraphUsageValue(bytes);
    if (usage.HighestPercent < -1 || usage.RegainMinutes < -1)
        __builtin_trap();
    const TGraphUsage lines =
        ReadGraphUsage({QByteArray("X-App-Usage: ") + bytes,
                        QByteArray("X-Business-Use-Case-Usage:") + bytes, bytes});
    if (lines.HighestPercent < usage.HighestPercent)
        __builtin_trap();

    TGraphError e;
    switch (ReadGraphError(bytes, 400, usage, e)) {
    case TGraphAnswerKind::Error:
        // Every error has a class, a reason to show and, when slowed down, a wait.
        if (e.Class == TGraphFailure::None || e.Reason.isEmpty())
            __builtin_trap();
        if (e.Class == TGraphFailure::SlowDown && e.WaitSeconds <= 0)
            __builtin_trap();
        break;
    case TGraphAnswerKind::Object:
    case TGraphAnswerKind::NotJson:
        if (e.IsError())
            __builtin_trap();
        break;
    }
    return 0;
}
