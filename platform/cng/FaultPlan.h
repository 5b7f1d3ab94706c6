// Failures that tests ask a platform layer to inject: the next `count` calls
// of one kind answer a given result, after `skip` calls that succeed. The
// owner guards the plan with its own lock.
#pragma once

#include <map>

template <class Call, class Result>
class FaultPlan {
public:
    void Fail(Call call, Result result, int count, int skip) { faults_[call] = {result, count, skip}; }

    void Clear() { faults_.clear(); }

    // True, with the result to answer, when this call is the one to fail now.
    bool Take(Call call, Result &result) {
        auto it = faults_.find(call);
        if (it == faults_.end() || it->second.count == 0)
            return false;
        if (it->second.skip > 0) {
            --it->second.skip;
            return false;
        }
        --it->second.count;
        result = it->second.result;
        return true;
    }

private:
    struct Fault {
        Result result;
        int count;
        int skip;
    };
    std::map<Call, Fault> faults_;
};
