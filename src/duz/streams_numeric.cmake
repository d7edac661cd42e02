# Sources of duz_streams (paths relative to src/).
target_sources(duz_streams PRIVATE
)
