# Sources of duz_foundation (paths relative to src/).
target_sources(duz_foundation PRIVATE
)
