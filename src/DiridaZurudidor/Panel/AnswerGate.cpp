/*
 * Gates answers by numbered waits: present() gives a new question a new number and a wake time,
 * and wake() ignores any number that is no longer current.
 */
#include "DiridaZurudidor/Panel/AnswerGate.h"

#include "DiridaZurudidorCore/PairingSurfaces.h"

namespace dirida_zurudidor::panel {

std::optional<AnswerGate::Wake> AnswerGate::present(const std::string& key, base::Instant now, bool slidesIn,
                                                    double arrivalSettles, bool reduceMotion) {
    if (question == key) {
        return std::nullopt;
    }
    question = key;
    ++task;
    // asked still tells here whether an earlier question was gated.
    const double wait = dirida_zurudidor_core::answerGateWait(asked, arrivalSettles, slidesIn, reduceMotion);
    asked = true;
    return Wake{task, now + base::Duration::fromSeconds(wait)};
}

void AnswerGate::wake(std::uint64_t token) {
    if (token == task && question) {
        openFor = question;
    }
}

}  // namespace dirida_zurudidor::panel
