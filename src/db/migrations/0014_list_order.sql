-- The list's orders by counter move from indexes on videos to the order
-- table that already keeps the velocity order, and a rescan rewrites a
-- video in place.
--
-- Every scan rewrites each video it lists (at least its last scan time
-- changes). While the counters were indexed on videos, no such update
-- could be a HOT update: each rescan wrote a new version of every listed
-- video into all ten of its indexes, in a wide row. The videos' order row
-- was rewritten by the same scan anyway (its velocity follows the likes),
-- so the four counter orders now live there, in a narrow row, and the
-- indexes of videos cover only columns a scan never changes (id, TikTok
-- id, channel, posting time, hook status).
--
-- A HOT update needs room for the new version on the row's own page.
-- A scan rewrites every listed video of a page in one transaction, before
-- any of the old versions can be pruned, so a page keeps half its space
-- for them: new pages are filled to 50 %. Rows written before stay where
-- they are; pages get that room as their old versions are pruned.
ALTER TABLE video_velocity_order
    ADD COLUMN IF NOT EXISTS views    BIGINT NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS likes    BIGINT NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS comments BIGINT NOT NULL DEFAULT 0,
    ADD COLUMN IF NOT EXISTS shares   BIGINT NOT NULL DEFAULT 0;

UPDATE video_velocity_order o
SET views = v.views, likes = v.likes, comments = v.comments, shares = v.shares
FROM videos v
WHERE v.id = o.video_id
  AND (o.views, o.likes, o.comments, o.shares) IS DISTINCT FROM (v.views, v.likes, v.comments, v.shares);

CREATE INDEX IF NOT EXISTS video_list_views_idx ON video_velocity_order (views DESC, video_id DESC);
CREATE INDEX IF NOT EXISTS video_list_likes_idx ON video_velocity_order (likes DESC, video_id DESC);
CREATE INDEX IF NOT EXISTS video_list_comments_idx ON video_velocity_order (comments DESC, video_id DESC);
CREATE INDEX IF NOT EXISTS video_list_shares_idx ON video_velocity_order (shares DESC, video_id DESC);

DROP INDEX IF EXISTS videos_list_views_idx;
DROP INDEX IF EXISTS videos_list_likes_idx;
DROP INDEX IF EXISTS videos_list_comments_idx;
DROP INDEX IF EXISTS videos_list_shares_idx;

ALTER TABLE videos SET (fillfactor = 50);

-- The refresh copies the counters with the velocity, and writes a row
-- only when one of its five values changed. The counters are read from
-- the same row of videos as the view reads, through the primary key.
CREATE OR REPLACE FUNCTION video_velocity_order_refresh(ids BIGINT[]) RETURNS void
LANGUAGE plpgsql
SET plan_cache_mode = force_generic_plan
SET enable_seqscan = off
SET jit = off
AS $$
BEGIN
    IF cardinality(ids) = 0 THEN
        RETURN;
    END IF;
    INSERT INTO video_velocity_order AS o (video_id, like_velocity, views, likes, comments, shares)
    SELECT vv.video_id, COALESCE(vv.like_velocity, 0), v.views, v.likes, v.comments, v.shares
    FROM video_velocity vv
    JOIN videos v ON v.id = vv.video_id
    WHERE vv.video_id = ANY (ids)
    ON CONFLICT (video_id) DO UPDATE SET
        like_velocity = EXCLUDED.like_velocity,
        views = EXCLUDED.views,
        likes = EXCLUDED.likes,
        comments = EXCLUDED.comments,
        shares = EXCLUDED.shares
    WHERE (o.like_velocity, o.views, o.likes, o.comments, o.shares)
          IS DISTINCT FROM (EXCLUDED.like_velocity, EXCLUDED.views, EXCLUDED.likes, EXCLUDED.comments, EXCLUDED.shares);
END
$$;

-- New videos: a plain insert, as before, now with their counters.
CREATE OR REPLACE FUNCTION video_velocity_order_new_videos() RETURNS trigger
LANGUAGE plpgsql
SET plan_cache_mode = force_generic_plan
SET enable_seqscan = off
SET jit = off
AS $$
DECLARE
    ids BIGINT[] := ARRAY(SELECT id FROM changed);
BEGIN
    IF cardinality(ids) = 0 THEN
        RETURN NULL;
    END IF;
    INSERT INTO video_velocity_order (video_id, like_velocity, views, likes, comments, shares)
    SELECT vv.video_id, COALESCE(vv.like_velocity, 0), v.views, v.likes, v.comments, v.shares
    FROM video_velocity vv
    JOIN videos v ON v.id = vv.video_id
    WHERE vv.video_id = ANY (ids)
      AND NOT EXISTS (SELECT 1 FROM video_velocity_order o WHERE o.video_id = vv.video_id);
    RETURN NULL;
END
$$;
