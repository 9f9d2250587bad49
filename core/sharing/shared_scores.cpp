/*
 * Gives a record with local-only targets a second set of scores and a second comparability verdict
 * that leave those targets out. The scores are computed afresh from the filtered entries and
 * targets, not derived from the full ones. The record's own verdict is changed last, after the
 * shared one has been taken.
 */
#include "core/sharing/shared_scores.h"

#include <algorithm>
#include <string>

#include "core/scoring/comparability.h"
#include "core/scoring/score_run.h"
#include "core/sharing/local_only.h"

namespace ks {

void addSharedScores(Json& record, const Json& scores, const JsonArray& entries, const std::vector<Target>& targets,
                     const RunConfig& config, const Suite& suite, const Json& spec) {
  std::vector<std::string> localIds;
  for (const Target& t : targets)
    if (localOnlyOf(t)) localIds.push_back(t.id());
  if (localIds.empty()) return;
  auto isLocal = [&](const std::string& id) { return std::find(localIds.begin(), localIds.end(), id) != localIds.end(); };
  JsonArray sharedEntries;
  for (const Json& e : entries) {
    const Json* t = e.find("target");
    // An entry without a text "target" cannot be tied to a local-only one and stays in the shared
    // half.
    if (!(t && t->isString() && isLocal(t->asString()))) sharedEntries.push_back(e);
  }
  std::vector<Target> sharedTargets;
  for (const Target& t : targets)
    if (!isLocal(t.id())) sharedTargets.push_back(t);
  Json sharedScores = scoreRun(sharedEntries, suite, sharedTargets, spec);
  if (const Json* b = scores.find("box"); b && !b->isNull()) sharedScores.set("box", *b);
  record.set("local_only", JsonArray(localIds.begin(), localIds.end()));
  record.set("shared_scores", sharedScores);
  // The verdict is taken on a copy with the shared scores in place, before the record is marked
  // below, so that mark is not part of what is judged.
  Json copy = record;
  copy.set("scores", sharedScores);
  const Comparability sharedVerdict = comparability(copy, config, suite);
  record.set("shared_comparable", sharedVerdict.comparable);
  record.set("shared_not_comparable_because", JsonArray(sharedVerdict.reasons.begin(), sharedVerdict.reasons.end()));
  const LocalOnlyEngine* engine = localOnlyOfId(Json(localIds.front()));
  // The record must already hold its list of reasons; they are kept and the new one goes last,
  // naming only the first local-only target.
  JsonArray reasons = record.get("not_comparable_because").asArray();
  reasons.push_back("includes local-only results (" + (engine ? engine->name : localIds.front()) + ")");
  record.set("comparable", false);
  record.set("not_comparable_because", std::move(reasons));
}

}  // namespace ks
