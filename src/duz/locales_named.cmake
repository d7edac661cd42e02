# Sources of duz_locales (paths relative to src/).
target_sources(duz_locales PRIVATE
)
