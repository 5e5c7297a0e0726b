-- Counters a listing did not tell are unknown, not 0.
--
-- A snapshot records only what its scan was told: an unknown counter is
-- NULL there, so no reader can take it for a fall to zero. The readers of
-- snapshots (the velocity below, the view gain of the trend rules, the
-- growth chart) take their reference from snapshots that know the counter
-- they need.
ALTER TABLE video_stats ALTER COLUMN views DROP NOT NULL;
ALTER TABLE video_stats ALTER COLUMN likes DROP NOT NULL;
ALTER TABLE video_stats ALTER COLUMN comments DROP NOT NULL;
ALTER TABLE video_stats ALTER COLUMN shares DROP NOT NULL;
ALTER TABLE video_stats ALTER COLUMN saves DROP NOT NULL;

-- The latest counters of a video keep their last known value when a
-- listing does not tell one. A video listed before any of its counters was
-- known holds 0 as a placeholder for it; this mask says which (views 1,
-- likes 2, comments 4, shares 8, saves 16) until a listing tells them.
ALTER TABLE videos ADD COLUMN IF NOT EXISTS counters_unknown SMALLINT NOT NULL DEFAULT 0;

-- The velocity's reference is the latest snapshot that knows the likes.
CREATE OR REPLACE VIEW video_velocity AS
SELECT
    v.id AS video_id,
    CASE
        WHEN prev.scanned_at IS NOT NULL
             AND v.last_seen_at > prev.scanned_at + INTERVAL '1 minute'
            THEN GREATEST(v.likes - prev.likes, 0)::NUMERIC
                 / (EXTRACT(EPOCH FROM (v.last_seen_at - prev.scanned_at)) / 3600.0)
        WHEN v.posted_at > v.last_seen_at - INTERVAL '48 hours'
            THEN v.likes::NUMERIC
                 / GREATEST(EXTRACT(EPOCH FROM (v.last_seen_at - v.posted_at)) / 3600.0, 0.25)
        ELSE 0::NUMERIC
    END AS like_velocity,
    CASE
        WHEN prev.scanned_at IS NOT NULL
             AND v.last_seen_at > prev.scanned_at + INTERVAL '1 minute'
            THEN 'delta'
        WHEN v.posted_at > v.last_seen_at - INTERVAL '48 hours'
            THEN 'since_post'
        ELSE 'none'
    END AS velocity_kind
FROM videos v
LEFT JOIN LATERAL (
    SELECT s.scanned_at, s.likes
    FROM video_stats s
    WHERE s.video_id = v.id
      AND s.scanned_at <= v.last_seen_at - INTERVAL '45 minutes'
      AND s.likes IS NOT NULL
    ORDER BY s.scanned_at DESC
    LIMIT 1
) prev ON TRUE;
