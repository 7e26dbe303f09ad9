// The one member of the settings store that reaches into the engine: a
// factory reset empties the analysis cache and the run history as well. The
// store itself sits below the engine, which reads it, so the member is
// defined here, beside the stores it empties.

#include "duvudado/settings.h"

#include "duvudado/engine/cache.h"
#include "duvudado/engine/history.h"

namespace duvudado::settings {

void AppSettings::factory_reset()
{
    // The store goes first, so the preferences are reset even when clearing
    // the cache or the history fails.
    reset_preferences();
    forget_results();
}

void AppSettings::reset_preferences()
{
    m_store.clear();
    m_store.sync();
}

void forget_results() noexcept
{
    try {
        cache::clear_all();
    } catch (...) {
    }
    history::clear();
}

} // namespace duvudado::settings
