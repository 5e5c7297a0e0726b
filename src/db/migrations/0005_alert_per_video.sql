-- At most one alert per video, whatever the number of matching rules: keep
-- each video's earliest alert (lowest id), then enforce it.
DELETE FROM alerts a
USING alerts b
WHERE a.video_id = b.video_id
  AND a.id > b.id;

CREATE UNIQUE INDEX IF NOT EXISTS alerts_video_uniq ON alerts (video_id);
