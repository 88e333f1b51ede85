#include "DiridaZurudidor/Panel/AnswerGate.h"

#include <algorithm>
#include <cmath>

#include "DiridaZurudidorCore/MacMotion.h"

namespace dirida_zurudidor::panel {

std::optional<AnswerGate::Wake> AnswerGate::present(const std::string& key, base::Instant now, bool slidesIn,
                                                    double arrivalSettles, bool reduceMotion) {
    if (question == key) {
        return std::nullopt;
    }
    question = key;
    ++task;
    const double settles = std::isfinite(arrivalSettles) && arrivalSettles > 0 ? arrivalSettles : 0.0;
    const double minimum = minimumWait.inMilliseconds() / 1000;
    double wait = minimum;
    if (!asked || settles > 0) {
        const double arrive = dirida_zurudidor_core::MacMotion::Plan::make(reduceMotion).arrive.duration();
        wait = std::max({minimum, settles, slidesIn ? arrive : 0.0});
    }
    asked = true;
    return Wake{task, now + base::Duration::fromSeconds(wait)};
}

void AnswerGate::wake(std::uint64_t token) {
    if (token == task && question) {
        openFor = question;
    }
}

}  // namespace dirida_zurudidor::panel
