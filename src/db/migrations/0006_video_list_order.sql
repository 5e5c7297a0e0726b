-- Orders of the video list without sorting every video on each page.
--
-- Each sort key of the list (posting time or a counter, ties by id) gets an
-- index in exactly that order, so a page is a short index range, also deep
-- into the list.
CREATE INDEX IF NOT EXISTS videos_list_posted_idx ON videos (posted_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS videos_list_views_idx ON videos (views DESC, id DESC);
CREATE INDEX IF NOT EXISTS videos_list_likes_idx ON videos (likes DESC, id DESC);
CREATE INDEX IF NOT EXISTS videos_list_comments_idx ON videos (comments DESC, id DESC);
CREATE INDEX IF NOT EXISTS videos_list_shares_idx ON videos (shares DESC, id DESC);

-- The like velocity cannot be indexed where it is defined: the view
-- video_velocity looks up a snapshot per video, and sorting by it means
-- computing it for every video. This table keeps, for every video, the
-- view's value (COALESCE(like_velocity, 0), the number the list sorts by),
-- copied from the view itself so the two never disagree. Triggers refresh
-- it whenever something the view reads changes: a video's likes, last scan
-- or posting time, or its snapshots.
CREATE TABLE IF NOT EXISTS video_velocity_order (
    video_id      BIGINT PRIMARY KEY REFERENCES videos(id) ON DELETE CASCADE,
    like_velocity NUMERIC NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS video_velocity_order_idx ON video_velocity_order (like_velocity DESC, video_id DESC);

-- Recomputes the given videos from the view; writes only changed values.
-- Also the way to catch up after a bulk load that bypassed triggers.
CREATE OR REPLACE FUNCTION video_velocity_order_refresh(ids BIGINT[]) RETURNS void
LANGUAGE sql AS $$
    INSERT INTO video_velocity_order AS o (video_id, like_velocity)
    SELECT vv.video_id, COALESCE(vv.like_velocity, 0)
    FROM video_velocity vv
    WHERE vv.video_id = ANY (ids)
    ON CONFLICT (video_id) DO UPDATE SET like_velocity = EXCLUDED.like_velocity
    WHERE o.like_velocity IS DISTINCT FROM EXCLUDED.like_velocity
$$;

-- Statement-level triggers with transition tables: one refresh per
-- statement, whatever the number of rows (a deep scan stores thousands).
-- Every inserted or updated video is recomputed, even when only its hook
-- columns changed: telling those apart needs a join of the old and new
-- transition tables, and a plan cached for small statements (nested
-- loops) turns that join quadratic for a deep scan. A recomputation that
-- finds the same value writes nothing.
CREATE OR REPLACE FUNCTION video_velocity_order_videos() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM video_velocity_order_refresh(ARRAY(SELECT id FROM changed));
    RETURN NULL;
END
$$;

-- A new snapshot can change a velocity only if it may serve as the
-- view's reference point, which lies at least 45 minutes before the
-- video's last scan (the rule of video_velocity). A scan's own snapshot,
-- taken at the last scan, never does, so storing a listing costs no
-- second recomputation. The join goes from the few new rows to the
-- videos' primary key, which stays linear whatever plan is cached.
CREATE OR REPLACE FUNCTION video_velocity_order_new_snapshots() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM video_velocity_order_refresh(ARRAY(
        SELECT DISTINCT c.video_id FROM changed c JOIN videos v ON v.id = c.video_id
        WHERE c.scanned_at <= v.last_seen_at - INTERVAL '45 minutes'));
    RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION video_velocity_order_snapshots() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM video_velocity_order_refresh(ARRAY(SELECT DISTINCT video_id FROM changed));
    RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION video_velocity_order_updated_snapshots() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM video_velocity_order_refresh(ARRAY(
        SELECT video_id FROM changed UNION SELECT video_id FROM before));
    RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION video_velocity_order_all() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM video_velocity_order_refresh(ARRAY(SELECT id FROM videos));
    RETURN NULL;
END
$$;

CREATE OR REPLACE TRIGGER video_velocity_order_ins AFTER INSERT ON videos
    REFERENCING NEW TABLE AS changed
    FOR EACH STATEMENT EXECUTE FUNCTION video_velocity_order_videos();
CREATE OR REPLACE TRIGGER video_velocity_order_upd AFTER UPDATE ON videos
    REFERENCING NEW TABLE AS changed
    FOR EACH STATEMENT EXECUTE FUNCTION video_velocity_order_videos();
CREATE OR REPLACE TRIGGER video_velocity_order_stats_ins AFTER INSERT ON video_stats
    REFERENCING NEW TABLE AS changed
    FOR EACH STATEMENT EXECUTE FUNCTION video_velocity_order_new_snapshots();
CREATE OR REPLACE TRIGGER video_velocity_order_stats_del AFTER DELETE ON video_stats
    REFERENCING OLD TABLE AS changed
    FOR EACH STATEMENT EXECUTE FUNCTION video_velocity_order_snapshots();
CREATE OR REPLACE TRIGGER video_velocity_order_stats_upd AFTER UPDATE ON video_stats
    REFERENCING OLD TABLE AS before NEW TABLE AS changed
    FOR EACH STATEMENT EXECUTE FUNCTION video_velocity_order_updated_snapshots();
CREATE OR REPLACE TRIGGER video_velocity_order_stats_trunc AFTER TRUNCATE ON video_stats
    FOR EACH STATEMENT EXECUTE FUNCTION video_velocity_order_all();

-- Videos stored before this migration.
SELECT video_velocity_order_refresh(ARRAY(SELECT id FROM videos));
