-- Like velocity (likes per hour) of each video, measured at the video's own
-- last scan so a video that is no longer scanned keeps its last velocity:
--   'delta'      likes gained since the latest snapshot at least 45 minutes
--                older than the last scan (never negative);
--   'since_post' otherwise, for videos younger than 48 hours at that scan:
--                likes over their age, the age floored at a quarter hour;
--   'none'       0 for everything else.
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
    ORDER BY s.scanned_at DESC
    LIMIT 1
) prev ON TRUE;
